#ifndef VOK_STUB_PAYLOAD_INTERPRETER_H
#define VOK_STUB_PAYLOAD_INTERPRETER_H

#include <stdio.h>
#include <windows.h>

// Which command line the interpreter the payload carries (its record
// \php\php.exe) reads, told from its version resource inside the payload
// before anything is unpacked: the same answer reads_wide_arguments gives
// once it is unpacked, an image without a readable version reading the ANSI
// line. Unknown when there is no such record, or the records up to it or
// the record itself are damaged: the start then goes on as before, and the
// unpacked file decides.
enum payload_interpreter { payload_reader_unknown, payload_reads_ansi, payload_reads_wide };

// For the payload of own (opened "rb") from stub_size to end. Reads the
// records' length words and names, stepping over their contents, then the
// interpreter's headers and resources; of a compressed record only the
// blocks they lie in. Moves the file position.
payload_interpreter scan_payload_interpreter(FILE *own, long long end);

// The same for the executable own_path.
payload_interpreter payload_interpreter_of(const WCHAR *own_path);

#endif
