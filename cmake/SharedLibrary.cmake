# libzelvorin_fuse.so, and its installation as a package: find_package(zelvorin_fuse) gives zelvorin::fuse.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(version_script ${CMAKE_CURRENT_LIST_DIR}/exports.map)

# The exported functions pull in what they need from the layers below.
add_library(zelvorin_fuse SHARED $<TARGET_OBJECTS:zoom>)
add_library(zelvorin::fuse ALIAS zelvorin_fuse)
set_target_properties(zelvorin_fuse PROPERTIES EXPORT_NAME fuse LINKER_LANGUAGE CXX LINK_DEPENDS ${version_script})
target_include_directories(zelvorin_fuse INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_libraries(zelvorin_fuse PRIVATE fusion)
target_link_options(zelvorin_fuse PRIVATE LINKER:--version-script=${version_script} LINKER:--gc-sections)
if(NOT ZELVORIN_SANITIZERS)
  # A sanitizer's runtime may come with the program instead.
  target_link_options(zelvorin_fuse PRIVATE LINKER:--no-undefined)
endif()

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/zelvorin_fuse)
set(package_version ${PROJECT_BINARY_DIR}/zelvorin_fuseConfigVersion.cmake)
write_basic_package_version_file(${package_version} COMPATIBILITY SameMajorVersion)

install(TARGETS zelvorin_fuse EXPORT zelvorin_fuse INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zelvorin_fuse.h TYPE INCLUDE)
install(EXPORT zelvorin_fuse NAMESPACE zelvorin:: FILE zelvorin_fuseConfig.cmake DESTINATION ${package_folder})
install(FILES ${package_version} DESTINATION ${package_folder})
