#ifndef VOK_COMMON_CONFIG_REWRITE_H
#define VOK_COMMON_CONFIG_REWRITE_H

// What php.ini holds where the directory the application runs from goes:
// replaced by the stub and devvok, read by pkvok's check of extensions.
const char temp_placeholder[] = "<<TEMP>>";

enum rewrite_result {
  rewrite_done,
  rewrite_input_failed,   // input not opened, or a read error cut it short
  rewrite_output_failed,  // output not opened, or a write or its close failed
};

// Copies the interpreter configuration input to output (different files),
// both text files, dropping empty lines, lines of one byte and lines that
// begin with ';', and writing replacement for every "<<TEMP>>". Each line is
// filtered whole as a stream, whatever its length.
rewrite_result rewrite_config(const char *input, const char *output, const char *replacement);

#endif
