# cmake -DINPUT=table.bin -DMODULE=face -DNAME=rectModel0 -DOUTPUT=table.cpp -P EmbedTable.cmake
# Writes a source file that defines one trained table, in a form that any compiler takes.
file(READ ${INPUT} hex HEX)
string(REPEAT "[0-9a-f]" 64 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "#include <cstdint>
#include <span>

alignas(4) static constexpr uint8_t kBytes[] = {
${bytes}};

namespace zelvorin::${MODULE} {
extern constinit const std::span<const uint8_t> ${NAME}(kBytes);
}
")
