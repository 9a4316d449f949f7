# Links with lld when the compiler can use it: linking the test executables
# (each a few hundred megabytes of sanitized objects) took most of the build's
# link time with the default linker, and lld does the same in a fraction of the
# processor time. Without lld the default linker is used. -DQV_LLD=OFF keeps the
# default linker.
option(QV_LLD "Link with lld when it is available" ON)
if(QV_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QV_HAVE_LLD)
  if(QV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
