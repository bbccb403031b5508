# Writes OUTPUT, a C++ source that defines velmoran_host::cli::kPageFiles from FILES, a list of
# "SOURCE|PATH|CONTENT_TYPE" entries: each file's bytes as an array, served at PATH.
# Run as cmake -DOUTPUT=... -DFILES=... -P embed_page.cmake.
set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  string(REPLACE "|" ";" parts "${file}")
  list(GET parts 0 source)
  list(GET parts 1 path)
  list(GET parts 2 type)
  file(READ "${source}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    {\"${path}\", \"${type}; charset=utf-8\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by cli/embed_page.cmake from cli/page/; not to be edited.\n"
  "#include \"cli/page_files.h\"\n\nnamespace velmoran_host::cli {\n\nnamespace {\n\n${arrays}\n"
  "}  // namespace\n\nconst PageFile kPageFiles[] = {\n${entries}};\n"
  "const size_t kPageFileCount = ${index};\n\n}  // namespace velmoran_host::cli\n")
# Only a changed source is rewritten, so that the tool is not rebuilt for nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
