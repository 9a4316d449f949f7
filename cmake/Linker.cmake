# Links with lld when the compiler can use it: the test executables are large
# sanitized links, which lld does with less processor time than the default
# linker. Without lld the default linker is used; -DQV_LLD=OFF keeps it anyway.
option(QV_LLD "Link with lld when it is available" ON)
if(QV_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QV_HAVE_LLD)
  if(QV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
