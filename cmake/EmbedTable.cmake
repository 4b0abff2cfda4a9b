# cmake -DINPUT=table.bin -DNAME=rectModel0 -DOUTPUT=table.cpp -P EmbedTable.cmake
# Writes a source file that defines one of the face detector's trained tables, in a form that any compiler takes.
file(READ ${INPUT} hex HEX)
string(REPEAT "[0-9a-f]" 64 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "#include \"face/cascade/cascade_set.h\"

alignas(4) static constexpr uint8_t kBytes[] = {
${bytes}};

constinit const zelvorin::face::ModelTable zelvorin::face::${NAME}(kBytes);
")
