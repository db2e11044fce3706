# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DSYMBOL=name -DSIZE=n -P embed_bytes.cmake
# Writes INPUT as a C++ byte array NAMESPACE::SYMBOL; fails unless it is SIZE bytes long.
file(SIZE "${INPUT}" size)
if(NOT size EQUAL SIZE)
  message(FATAL_ERROR "${INPUT} holds ${size} bytes, expected ${SIZE}")
endif()
get_filename_component(name "${INPUT}" NAME)
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${name}; do not edit.\n"
  "#include <cstdint>\n\n"
  "namespace ${NAMESPACE} {\n"
  "extern const uint8_t ${SYMBOL}[${SIZE}];\n"
  "const uint8_t ${SYMBOL}[${SIZE}] = {\n  ${bytes}\n};\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
