if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QV_TSAN)
  # Asio uses std::atomic_thread_fence, which g++ warns ThreadSanitizer cannot
  # follow; the warning is not an error of ours (a report through a fence is
  # checked by hand).
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()
