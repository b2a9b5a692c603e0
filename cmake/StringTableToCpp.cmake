# Turns the STRINGTABLE of a resource script into the blocks that LoadStringBlock serves:
# block n holds ids 16(n-1) to 16(n-1)+15, each entry a 16-bit little-endian count of UTF-16
# units followed by the units. Only ASCII texts are supported, which is all the program has.
# Usage: cmake -DINPUT=messages.rc -DOUTPUT=string_table.cpp -P StringTableToCpp.cmake
file(STRINGS "${INPUT}" lines)
set(max_id 0)
set(language "")
foreach(line IN LISTS lines)
  # LANGUAGE primary, sub: the language id is the sub-language above the ten primary bits.
  if(line MATCHES "^[ \t]*LANGUAGE[ \t]+([0-9A-Fa-fx]+)[ \t]*,[ \t]*([0-9A-Fa-fx]+)")
    math(EXPR language "${CMAKE_MATCH_2} * 1024 + ${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
  elseif(line MATCHES "^[ \t]*([0-9]+)[ \t]*,[ \t]*\"(.*)\"[ \t]*$")
    set(id ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    string(REPLACE "\\n" "\n" text "${text}")
    set(text_${id} "${text}")
    set(has_${id} TRUE)
    if(id GREATER max_id)
      set(max_id ${id})
    endif()
  endif()
endforeach()

if(language STREQUAL "")
  message(FATAL_ERROR "${INPUT} names no LANGUAGE")
endif()

math(EXPR block_count "${max_id} / 16 + 1")
set(body "")
set(entries "")
foreach(block RANGE 1 ${block_count})
  set(bytes "")
  math(EXPR first "16 * (${block} - 1)")
  math(EXPR last "${first} + 15")
  foreach(id RANGE ${first} ${last})
    if(has_${id})
      string(LENGTH "${text_${id}}" count)
      string(HEX "${text_${id}}" hex)
    else()
      set(count 0)
      set(hex "")
    endif()
    math(EXPR low "${count} % 256" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR high "${count} / 256" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND bytes "${low}, ${high},")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, 0x00," units "${hex}")
    string(APPEND bytes "${units}\n")
  endforeach()
  string(APPEND body "const std::uint8_t kBlock${block}[] = {\n${bytes}};\n")
  string(APPEND entries "    {${block}, ${language}, kBlock${block}},\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include \"app/string_table.h\"

namespace {
${body}
const StringTableBlock kBlocks[] = {
${entries}};
}  // namespace

const StringTableModule kProgramStringTable = {kBlocks, sizeof kBlocks / sizeof kBlocks[0],
                                               ${language}};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
