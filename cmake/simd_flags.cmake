# Instruction-set flags of the kernel variant files: each file gets only the set its suffix names,
# so that the rest of the engine keeps the build's baseline (on 32-bit x86 a Pentium Pro/II).
# The SSE4.1 and AVX2 files select their set per function with target attributes; they need
# only the SSE2 vector types as a base.
function(qv_set_simd_flags sources)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    if(stem MATCHES "_mmx$")
      set(flags -mmmx)
    elseif(stem MATCHES "_sse$")
      set(flags -mmmx -msse)
    elseif(stem MATCHES "_sse2$|_sse41$|_avx2$")
      set(flags -mmmx -msse -msse2)
    else()
      set(flags "")
    endif()
    if(flags)
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${flags}")
    endif()
  endforeach()
endfunction()
