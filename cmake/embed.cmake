# vestrel_embed_file(<out_var> <symbol> <file>)
#
# Links the bytes of <file> into the target that compiles the generated assembler
# source appended to <out_var>. C++ sees them as
#   extern "C" const unsigned char <symbol>_begin[], <symbol>_end[];
# `.incbin` keeps large binary data out of the C++ compiler.
function(vestrel_embed_file out_var symbol file)
    set(asm "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.S")
    file(CONFIGURE OUTPUT "${asm}" CONTENT
"    .section .rodata.${symbol},\"a\"
    .balign 64
    .global ${symbol}_begin
    .hidden ${symbol}_begin
${symbol}_begin:
    .incbin \"${file}\"
    .global ${symbol}_end
    .hidden ${symbol}_end
${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
" @ONLY)
    set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${file}")
    set(${out_var} ${${out_var}} "${asm}" PARENT_SCOPE)
endfunction()
