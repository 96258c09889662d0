# Fills the linked stub with zero bytes up to the stub size, so that the
# payload the packer appends starts exactly where the stub seeks to, and
# sums the padded file again: the linker's PE checksum covers only what it
# wrote, and the loader's CheckSumMappedFile sums the whole file.
# Usage: cmake -DSTUB=<file> -DSIZE=<bytes> -P pad_stub.cmake
file(SIZE "${STUB}" linked)
if(linked GREATER SIZE)
  message(FATAL_ERROR "the linked stub ${STUB} is ${linked} bytes, larger than the stub size ${SIZE}: make the stub smaller or raise the stub size in common/payload.h")
endif()
execute_process(COMMAND truncate -s "${SIZE}" "${STUB}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot pad ${STUB} to ${SIZE} bytes")
endif()
file(SIZE "${STUB}" padded)
if(NOT padded EQUAL SIZE)
  message(FATAL_ERROR "${STUB} is ${padded} bytes after padding, not ${SIZE}")
endif()

# The little-endian 32-bit word at offset of the file's hex digits.
function(read_dword out hex offset)
  math(EXPR at "${offset} * 2")
  string(SUBSTRING "${hex}" ${at} 8 digits)
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" word "${digits}")
  math(EXPR word "${word}")
  set(${out} ${word} PARENT_SCOPE)
endfunction()

# The checksum field lies 88 bytes behind "PE\0\0" in both kinds of header;
# it counts as zero in the sum.
file(READ "${STUB}" hex HEX)
read_dword(nt "${hex}" 60)
math(EXPR checksum_at "${nt} + 88")
math(EXPR digits_at "${checksum_at} * 2")
math(EXPR rest_at "${digits_at} + 8")
string(SUBSTRING "${hex}" 0 ${digits_at} head)
string(SUBSTRING "${hex}" ${rest_at} -1 tail)
set(hex "${head}00000000${tail}")
# The words summed a thousand at a time (the stub size is even), the carries
# folded in at the end, the length added.
string(LENGTH "${hex}" length)
set(sum 0)
set(at 0)
while(at LESS length)
  string(SUBSTRING "${hex}" ${at} 4096 chunk)
  string(REGEX REPLACE "(..)(..)" "+0x\\2\\1" words "${chunk}")
  math(EXPR sum "${sum}${words}")
  math(EXPR at "${at} + 4096")
endwhile()
while(sum GREATER 65535)
  math(EXPR sum "(${sum} & 0xFFFF) + (${sum} >> 16)")
endwhile()
math(EXPR sum "${sum} + ${SIZE}" OUTPUT_FORMAT HEXADECIMAL)
# As four little-endian bytes, written over the field in place.
string(REGEX REPLACE "^0x" "" sum "${sum}")
string(LENGTH "${sum}" sum_length)
math(EXPR zeros "8 - ${sum_length}")
string(REPEAT "0" ${zeros} leading)
string(REGEX REPLACE "(..)(..)(..)(..)" "\\\\x\\4\\\\x\\3\\\\x\\2\\\\x\\1" bytes "${leading}${sum}")
execute_process(COMMAND printf "${bytes}"
                COMMAND dd "of=${STUB}" bs=1 "seek=${checksum_at}" conv=notrunc status=none
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot write the checksum into ${STUB}")
endif()
