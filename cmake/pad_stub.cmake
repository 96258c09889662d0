# Fills the linked stub with zero bytes up to the stub size, so that the
# payload the packer appends starts exactly where the stub seeks to.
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
