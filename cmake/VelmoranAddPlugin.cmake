# velmoran_add_plugin(NAME SOURCES file... REGISTER_FUNCTION function)
#
# A plugin library for the engine's Windows embedding: NAME.dll on Windows, libNAME.so
# elsewhere, built from SOURCES and velmoran::sdk. The application finds the plugin through
# its registration function, an extern "C" function of the sources that takes the engine's
# FlutterDesktopPluginRegistrarRef, and the library exports that function and nothing else:
# on Windows through a generated .def file, at ordinal 1; on ELF systems through a generated
# version script, so that neither the sources' own symbols nor those the standard library's
# headers make visible leave the library. The sources need no export attribute for it.
#
# The engine's functions are imported from flutter_windows.dll (velmoran::sdk links what
# provides them). A MinGW build links the MinGW runtime in, so that the DLL needs nothing
# beside it but the engine and the system.
#
# The library is linked only when the plugin's sources define the registration function (checked
# with the toolchain's nm; a toolchain without one, as MSVC's, leaves it to the linker): a name
# that differs from the sources' fails the build with one line naming the function and NAME.
#
# The sources are compiled once, into the object library NAME_objects, which the plugin library
# is linked from; a test executable links NAME_objects too, and so calls the plugin's code,
# registration function included, without compiling its sources again and without loading the
# library. Compile definitions, options and include directories given to NAME reach the sources
# as well; libraries that the sources need (and their tests with them) are linked to
# NAME_objects.
set_property(GLOBAL PROPERTY VELMORAN_CHECK_REGISTER_FUNCTION
             "${CMAKE_CURRENT_LIST_DIR}/VelmoranCheckRegisterFunction.cmake")

function(velmoran_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "REGISTER_FUNCTION" "SOURCES")
  if(NOT ARG_REGISTER_FUNCTION)
    message(FATAL_ERROR "velmoran_add_plugin(${name}): REGISTER_FUNCTION is missing")
  endif()
  if(NOT ARG_REGISTER_FUNCTION MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR
      "velmoran_add_plugin(${name}): \"${ARG_REGISTER_FUNCTION}\" is not a C function name")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "velmoran_add_plugin(${name}): SOURCES is missing")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "velmoran_add_plugin(${name}): unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_link_libraries(${name}_objects PUBLIC velmoran::sdk)
  # The export list below decides what leaves the library, so the registration function needs
  # no attribute of its own; on ELF a version script can only narrow what is visible.
  # Position-independent, as the shared library they go into needs them.
  set_target_properties(${name}_objects PROPERTIES CXX_VISIBILITY_PRESET default
                                                   VISIBILITY_INLINES_HIDDEN ON
                                                   POSITION_INDEPENDENT_CODE ON)
  # What is set on the plugin library for its sources (including what the libraries it links
  # bring) applies where they are compiled.
  target_compile_definitions(${name}_objects PRIVATE
                             $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  target_compile_options(${name}_objects PRIVATE $<TARGET_PROPERTY:${name},COMPILE_OPTIONS>)
  target_include_directories(${name}_objects PRIVATE
                             $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)

  add_library(${name} SHARED)
  target_link_libraries(${name} PRIVATE ${name}_objects)

  set(export_list "${CMAKE_CURRENT_BINARY_DIR}/${name}_exports")
  if(CMAKE_NM)
    get_property(check GLOBAL PROPERTY VELMORAN_CHECK_REGISTER_FUNCTION)
    set(found "${export_list}_found.txt")
    file(CONFIGURE OUTPUT "${export_list}_defined.txt"
         CONTENT "${ARG_REGISTER_FUNCTION} defined\n")
    # The script always succeeds, saying what is wrong; the comparison, which prints nothing,
    # fails the link step when the function is missing.
    add_custom_command(TARGET ${name} PRE_LINK
      COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DFUNCTION=${ARG_REGISTER_FUNCTION}"
              "-DTARGET=${name}" "-DOBJECTS=$<TARGET_OBJECTS:${name}_objects>"
              "-DRESULT=${found}" -P "${check}"
      COMMAND "${CMAKE_COMMAND}" -E compare_files "${found}" "${export_list}_defined.txt"
      VERBATIM)
  endif()
  if(WIN32)
    # The application loads NAME.dll, never libNAME.dll.
    set_target_properties(${name} PROPERTIES PREFIX "")
    file(CONFIGURE OUTPUT "${export_list}.def" CONTENT
         "LIBRARY ${name}\nEXPORTS\n  ${ARG_REGISTER_FUNCTION} @1\n")
    target_sources(${name} PRIVATE "${export_list}.def")
    if(MINGW)
      target_link_options(${name} PRIVATE -static)
    endif()
  elseif(NOT APPLE)
    file(CONFIGURE OUTPUT "${export_list}.map" CONTENT
         "{\n  global:\n    ${ARG_REGISTER_FUNCTION};\n  local:\n    *;\n};\n")
    target_link_options(${name} PRIVATE "LINKER:--version-script=${export_list}.map")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${export_list}.map")
  endif()
endfunction()
