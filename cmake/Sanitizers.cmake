if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # Executables are linked position-dependent: the sanitizers' data for every
  # checked site makes hundreds of megabytes of pointers, which a
  # position-independent executable relocates (and so reads and writes) each
  # time it starts, about a second per test process for the largest ones.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(QV_TSAN)
  # Asio uses std::atomic_thread_fence, which g++ warns ThreadSanitizer cannot
  # follow; the warning is not an error of ours (a report through a fence is
  # checked by hand).
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()
