# Every program carries a manifest (common/program.manifest) and a version
# resource whose version and copyright are those its banner prints, read
# from common/messages.h so that the two cannot differ.

# The first group of regex in the line of common/messages.h that defines name.
function(vok_read_message_define out name regex)
  file(STRINGS ${CMAKE_SOURCE_DIR}/common/messages.h line REGEX "#define ${name} ")
  if(NOT line MATCHES "${regex}")
    message(FATAL_ERROR "cannot read ${name} from common/messages.h")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

vok_read_message_define(VOK_VERSION_TEXT VOK_VERSION "\"Version ([0-9]+\\.[0-9]+)\"")
vok_read_message_define(VOK_COPYRIGHT VOK_NOTICE "\"(Copyright [^\".]*)\\.")
string(REPLACE "." ";" version_parts ${VOK_VERSION_TEXT})
list(GET version_parts 0 major)
list(GET version_parts 1 minor)
math(EXPR VOK_VERSION_MAJOR "${major}")
math(EXPR VOK_VERSION_MINOR "${minor}")
set(VOK_MANIFEST ${CMAKE_SOURCE_DIR}/common/program.manifest)

# Adds the resources to program target: its name as the internal and
# original file name, description as the one line Explorer shows. They are
# compiled as a library of their own, away from the program's C++ options.
function(vok_program_resources target description)
  set(VOK_PROGRAM_NAME ${target})
  set(VOK_PROGRAM_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${CMAKE_SOURCE_DIR}/common/program.rc.in ${rc} @ONLY)
  add_library(${target}_resources OBJECT ${rc})
  # windres does not see the manifest through the preprocessor.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${VOK_MANIFEST})
  target_link_libraries(${target} PRIVATE ${target}_resources)
endfunction()
