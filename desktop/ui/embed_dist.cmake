# Run at build time: hands every file of the built interface to embed_assets,
# whatever its hashed name, the built index.html being the page itself.
#   cmake -DEMBED=<embed_assets> -DDIR=<dist> -DOUT=<generated.cpp> -P embed_dist.cmake
cmake_policy(SET CMP0057 NEW)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${DIR} ${DIR}/*)
if(NOT "index.html" IN_LIST files)
  message(FATAL_ERROR "${DIR} holds no built index.html")
endif()
set(args)
foreach(file IN LISTS files)
  list(APPEND args "/${file}=${DIR}/${file}")
endforeach()
execute_process(COMMAND ${EMBED} ${OUT} ${args} RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "embed_assets failed: ${result}")
endif()
