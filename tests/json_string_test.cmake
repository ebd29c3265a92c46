# cmake -P json_string_test.cmake: tarrion_json_string, as a table. Each
# text, written as a JSON string into a document, reads back as itself,
# and holds no character that JSON forbids raw.

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/TarrionJson.cmake)

set(quote "\"")
set(backslash "\\")
set(cases "plain" "A \"quoted\" vendor" "C:\\Program Files\\tarrion" "two\nlines"
    "a\ttab and a\rreturn" "${quote}" "${backslash}" "${backslash}${quote}" "ends with ${backslash}"
    "libc6 (>= 2.34)" "")
set(failed 0)
foreach(text IN LISTS cases)
    tarrion_json_string(json "${text}")
    string(JSON read ERROR_VARIABLE error GET "{\"v\": ${json}}" v)
    if(error OR NOT read STREQUAL text)
        message("FAULT: [${text}] became ${json}, which reads back as [${read}] ${error}")
        math(EXPR failed "${failed} + 1")
    endif()
endforeach()
# Every character below U+0020, which JSON allows only escaped (CMake's
# own parser takes it raw, so the text is searched for it too).
string(ASCII 1 first)
string(ASCII 31 last)
foreach(code RANGE 1 31)
    string(ASCII ${code} control)
    tarrion_json_string(json "a${control}b")
    string(JSON read ERROR_VARIABLE error GET "{\"v\": ${json}}" v)
    if(json MATCHES "[${first}-${last}]" OR error OR NOT read STREQUAL "a${control}b")
        message("FAULT: character ${code} became ${json}, which reads back as [${read}]")
        math(EXPR failed "${failed} + 1")
    endif()
endforeach()
# A semicolon is a list's separator in CMake, not in JSON.
tarrion_json_string(json "a;b")
string(JSON read GET "{\"v\": ${json}}" v)
if(NOT read STREQUAL "a;b")
    message("FAULT: [a;b] became ${json}")
    math(EXPR failed "${failed} + 1")
endif()
if(failed)
    message(FATAL_ERROR "${failed} texts did not survive")
endif()
message("json_string: every text read back as written")
