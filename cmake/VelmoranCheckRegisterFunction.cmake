# cmake -DNM=nm -DFUNCTION=Fn -DTARGET=name -DOBJECTS=a.o;b.o -DRESULT=file
#       -P VelmoranCheckRegisterFunction.cmake
#
# Run by velmoran_add_plugin before the plugin library is linked: finds whether the plugin's
# own object files define the registration function as a C symbol. A name that differs from the
# sources' (a typo, or a function declared without extern "C", whose name is then mangled) would
# otherwise link on ELF systems into a library that exports nothing, and fail on Windows only in
# the linker's own words. Writes "FUNCTION defined" or "FUNCTION missing" to RESULT, which the
# next build command compares; says what is missing in one line on standard error.
execute_process(COMMAND "${NM}" -g --defined-only ${OBJECTS}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  string(STRIP "${errors}" errors)
  string(REPLACE "\n" "; " errors "${errors}")
  message(NOTICE "velmoran_add_plugin(${TARGET}): ${NM} could not list the plugin's objects: "
                 "${errors}")
  file(WRITE "${RESULT}" "${FUNCTION} unknown\n")
elseif(listing MATCHES "(^|\n)[0-9A-Fa-f]* *[TW] ${FUNCTION}(\n|$)")
  file(WRITE "${RESULT}" "${FUNCTION} defined\n")
else()
  message(NOTICE "velmoran_add_plugin(${TARGET}): REGISTER_FUNCTION ${FUNCTION} is not defined "
                 "by the plugin's sources (an extern \"C\" function taking "
                 "FlutterDesktopPluginRegistrarRef)")
  file(WRITE "${RESULT}" "${FUNCTION} missing\n")
endif()
