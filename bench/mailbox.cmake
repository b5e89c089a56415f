# The mailbox window on a big indexed Maildir (bench/mailbox_bench.sh runs it).
if(KVMAIL_BUILD_QT AND KVMAIL_BUILD_GUI AND TARGET kvmail_app)
  add_executable(bench_mailbox_window mailbox_window.cpp)
  target_link_libraries(bench_mailbox_window PRIVATE kvmail_app)
endif()
