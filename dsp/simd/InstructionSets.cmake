# The instruction sets that the vector engine is compiled for: the build compiles
# simd/Kernels.cpp once for each set of the target architecture with that set's
# options, the engine's dispatch (Engine.cpp) picks among them at run time, and the
# engine benchmark compiles its reference loops with the same options.
#
#   tavik_instruction_set(NAME ARCHITECTURE "Display name" [EXTENDS NAME] [FEATURES ...])
#
# FEATURES are GCC's names for the CPU features that the copy may use, each both the
# option -m<feature> and the run-time check __builtin_cpu_supports ("<feature>"), or
# TAVIK_CPU_CHECK_<feature> where that builtin cannot name it;
# EXTENDS takes another set's features first. A set without features is its
# architecture's baseline, which every CPU of it runs. Within an architecture the
# sets stand slowest first: the dispatch takes the last one that the CPU supports.
#
# A new set is one line here, for an architecture that Highway has a static target
# for with these options; CPUs without any of the sets run the scalar engine.

set(TAVIK_INSTRUCTION_SETS)

function(tavik_instruction_set name architecture display)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "EXTENDS" "FEATURES")
    set(features)
    if(arg_EXTENDS)
        set(features ${TAVIK_ISA_${arg_EXTENDS}_FEATURES})
    endif()
    list(APPEND features ${arg_FEATURES})
    set(TAVIK_ISA_${name}_ARCHITECTURE ${architecture} PARENT_SCOPE)
    set(TAVIK_ISA_${name}_DISPLAY "${display}" PARENT_SCOPE)
    set(TAVIK_ISA_${name}_FEATURES ${features} PARENT_SCOPE)
    set(TAVIK_INSTRUCTION_SETS ${TAVIK_INSTRUCTION_SETS} ${name} PARENT_SCOPE)
endfunction()

# CPUs with SSE2 alone run the scalar engine, which is SSE2 code itself: a vector copy
# for them (Highway's 4-lane portable target) was slower than the scalar engine for
# GAUSS, FRES and CIRC and needed Highway's guard against GCC PR 106322 switched off.
tavik_instruction_set(sse4 x86_64 "SSE4" FEATURES ssse3 sse4.1 sse4.2)
tavik_instruction_set(avx2 x86_64 "AVX2" EXTENDS sse4 FEATURES avx avx2 fma bmi bmi2 f16c)
tavik_instruction_set(avx512 x86_64 "AVX-512" EXTENDS avx2 FEATURES avx512f avx512vl avx512dq avx512bw)
# Advanced SIMD is part of every 64-bit ARM CPU.
tavik_instruction_set(neon aarch64 "NEON")

# Clang 14's __builtin_cpu_supports does not know F16C: the dispatch asks CPUID for it.
set(TAVIK_CPU_CHECK_f16c "cpuidHasF16c()")

# The architecture that this build targets, in the table's names.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(TAVIK_ARCHITECTURE x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(TAVIK_ARCHITECTURE aarch64)
else()
    set(TAVIK_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
endif()

# The sets that this build carries.
set(TAVIK_CARRIED_INSTRUCTION_SETS)
foreach(isa IN LISTS TAVIK_INSTRUCTION_SETS)
    if(TAVIK_ISA_${isa}_ARCHITECTURE STREQUAL TAVIK_ARCHITECTURE)
        list(APPEND TAVIK_CARRIED_INSTRUCTION_SETS ${isa})
    endif()
endforeach()

# The compiler options of a set: -m<feature> for each of its features.
function(tavik_instruction_set_options isa out_var)
    list(TRANSFORM TAVIK_ISA_${isa}_FEATURES PREPEND -m OUTPUT_VARIABLE options)
    set(${out_var} ${options} PARENT_SCOPE)
endfunction()

# A header for the engine's code, made in the build tree: TAVIK_EVERY_ISA (X) calls
# X (name, "Display name") for every set of the table, TAVIK_CARRIED_ISAS (X) calls
# X (name, CPU check) for those of this build, slowest first.
function(tavik_write_instruction_set_header path)
    set(every)
    foreach(isa IN LISTS TAVIK_INSTRUCTION_SETS)
        string(APPEND every " \\\n    X (${isa}, \"${TAVIK_ISA_${isa}_DISPLAY}\")")
    endforeach()
    set(carried)
    foreach(isa IN LISTS TAVIK_CARRIED_INSTRUCTION_SETS)
        set(checks)
        foreach(feature IN LISTS TAVIK_ISA_${isa}_FEATURES)
            if(DEFINED TAVIK_CPU_CHECK_${feature})
                list(APPEND checks "${TAVIK_CPU_CHECK_${feature}}")
            else()
                list(APPEND checks "__builtin_cpu_supports (\"${feature}\")")
            endif()
        endforeach()
        if(checks)
            list(JOIN checks " && " check)
        else()
            set(check true)
        endif()
        string(APPEND carried " \\\n    X (${isa}, ${check})")
    endforeach()
    file(CONFIGURE OUTPUT "${path}" @ONLY CONTENT
"// Made by the build from dsp/simd/InstructionSets.cmake.
#pragma once

#define TAVIK_EVERY_ISA(X)@every@

#define TAVIK_CARRIED_ISAS(X)@carried@
")
endfunction()
