# Turns INPUT into a C++ source defining velk::embeddedRecipes(), the bytes of the file.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUTPUT}
"#include <string_view>\n"
"#include \"installer/recipes.h\"\n"
"namespace velk {\n"
"namespace { constexpr char kData[] = {${bytes} 0}; }\n"
"std::string_view embeddedRecipes() { return {kData, ${size}}; }\n"
"}\n")
