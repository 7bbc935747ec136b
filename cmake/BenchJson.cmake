# cmake -DPROGRAMA=<benchmark program> -DSAIDA=<json file> -P BenchJson.cmake
# Runs the first benchmark the program lists, once and briefly, with its results written as JSON
# and shown as JSON (--benchmark_format=json), and fails unless the file parses, names the program
# and holds that benchmark's result, and the standard output parses and holds it too. Then runs
# the first pair it lists (if any) for one round, shown as JSON, which prints its ratio only, as a
# table on the standard error: the file must not be written then (neither left empty by the
# listing nor holding one short measure of a side), nor anything on the standard output.
cmake_policy(VERSION 3.25)

# The name as a regular expression matching it alone.
function(exatamente var nome)
  string(REGEX REPLACE "([][\\\\^$.|?*+(){}])" "\\\\\\1" r "${nome}")
  set(${var} "${r}" PARENT_SCOPE)
endfunction()

foreach(var PROGRAMA SAIDA)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(COMMAND "${PROGRAMA}" --benchmark_list_tests=true
                OUTPUT_VARIABLE lista RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAMA} --benchmark_list_tests ended with ${rc}")
endif()
string(REGEX MATCH "^[^\n]+" primeiro "${lista}")
if(primeiro STREQUAL "")
  message(FATAL_ERROR "${PROGRAMA} lists no benchmark")
endif()
exatamente(filtro "${primeiro}")

# Fails unless the JSON text, read from `onde`, holds the result of the first benchmark listed.
function(conferir_primeiro json onde)
  string(JSON escrito ERROR_VARIABLE erro GET "${json}" benchmarks 0 run_name)
  if(erro OR NOT escrito STREQUAL primeiro)
    message(FATAL_ERROR "${onde} does not hold the result of ${primeiro} (${erro}):\n${json}")
  endif()
endfunction()

file(REMOVE "${SAIDA}")
execute_process(COMMAND "${PROGRAMA}" "--benchmark_filter=^${filtro}$" --benchmark_repetitions=1
                        --benchmark_min_time=0.000001 "--benchmark_out=${SAIDA}" --benchmark_out_format=json
                        --benchmark_format=json
                OUTPUT_VARIABLE tela ERROR_VARIABLE erros RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAMA} running ${primeiro} ended with ${rc}:\n${tela}${erros}")
endif()
if(NOT EXISTS "${SAIDA}")
  message(FATAL_ERROR "${PROGRAMA} wrote no ${SAIDA}")
endif()
file(READ "${SAIDA}" json)
string(JSON executavel ERROR_VARIABLE erro GET "${json}" context executable)
if(erro)
  message(FATAL_ERROR "${SAIDA} does not parse or has no context.executable (${erro}):\n${json}")
endif()
get_filename_component(nome "${PROGRAMA}" NAME)
get_filename_component(nomeEscrito "${executavel}" NAME)
if(NOT nomeEscrito STREQUAL nome)
  message(FATAL_ERROR "${SAIDA} names the program \"${executavel}\", not ${nome}")
endif()
conferir_primeiro("${json}" "${SAIDA}")
# Shown as JSON too: what a script reads from the standard output parses and holds the same.
conferir_primeiro("${tela}" "the standard output of ${nome} --benchmark_format=json")
message(STATUS "${nome}: ${primeiro} written to ${SAIDA} and shown as JSON")

string(REGEX MATCHALL "[^\n]+" nomes "${lista}")
foreach(a IN LISTS nomes)
  foreach(lados "camada;direto" "cartao;arquivo")
    list(GET lados 0 ladoA)
    list(GET lados 1 ladoB)
    string(REGEX REPLACE "/${ladoA}(/|$)" "/${ladoB}\\1" b "${a}")
    if(NOT b STREQUAL a AND b IN_LIST nomes)
      exatamente(filtroA "${a}")
      exatamente(filtroB "${b}")
      file(REMOVE "${SAIDA}")
      execute_process(COMMAND "${PROGRAMA}" "--benchmark_filter=^(${filtroA}|${filtroB})$" --fisco_rodadas=1
                              --benchmark_min_time=0.000001 "--benchmark_out=${SAIDA}" --benchmark_out_format=json
                              --benchmark_format=json
                      OUTPUT_VARIABLE tela ERROR_VARIABLE erros RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${PROGRAMA} running the pair ${a} | ${b} ended with ${rc}:\n${tela}${erros}")
      endif()
      if(EXISTS "${SAIDA}")
        file(READ "${SAIDA}" json)
        message(FATAL_ERROR "${PROGRAMA} running only the pair ${a} | ${b} wrote ${SAIDA}:\n${json}")
      endif()
      # Shown as JSON, the pair's table goes to the standard error: the standard output, which a
      # script reads as JSON, holds none of it.
      if(NOT tela STREQUAL "" OR NOT erros MATCHES "pair \\(CPU a call\\)")
        message(FATAL_ERROR "${PROGRAMA} showing the pair ${a} | ${b} as JSON printed on the standard output:\n"
                            "${tela}\nand on the standard error:\n${erros}")
      endif()
      message(STATUS "${nome}: the pair ${a} | ${b} wrote no file, its table on the standard error")
      return()
    endif()
  endforeach()
endforeach()
