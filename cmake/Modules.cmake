# Collects the sources below the given folders of the current directory.
function(zelvorin_sources out)
  list(TRANSFORM ARGN APPEND "/*.cpp" OUTPUT_VARIABLE patterns)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# zelvorin_module(name [FOLDERS folder...] [USES module...])
# A static library of everything in the folders (by default the one called `name`). It links only what it USES, so a
# call that goes against the layering fails to link in the module's own tests.
function(zelvorin_module name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;USES" ${ARGN})
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS ${name})
  endif()
  zelvorin_sources(sources ${ARG_FOLDERS})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_USES})
endfunction()

# Compiles the trained table `file` into the module in whose folder it lies, as the constant span of bytes `name`.
function(zelvorin_embed_table name file)
  string(REGEX MATCH "^[^/]+" module ${file})
  set(script ${PROJECT_SOURCE_DIR}/cmake/EmbedTable.cmake)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/tables/${name}.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${file} -DMODULE=${module} -DNAME=${name}
            -DOUTPUT=${source} -P ${script}
    DEPENDS ${file} ${script}
    VERBATIM)
  target_sources(${module} PRIVATE ${source})
endfunction()
