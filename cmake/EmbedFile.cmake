# hostloom_embed_file(<target> <input> <symbol>): compiles <input> into the
# static library <target> as `extern const unsigned char <symbol>[]` plus
# `<symbol>_size`, so the executable reads no file at run time.
function(hostloom_embed_file target input symbol)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFileGenerate.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/EmbedFileGenerate.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  add_library(${target} STATIC ${output})
endfunction()
