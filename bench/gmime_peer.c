/* The GMime side of bench/show_bench.sh: parses each message file (every .eml file of a
 * folder) from the file, decodes every leaf part and reads subject, From and To, as
 * bench_mime's GMime side does. Prints nothing; exits 1 when a file cannot be parsed.
 *   gmime_peer FILE|DIR... */
#include <dirent.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static void DecodeLeaf(GMimeObject* parent, GMimeObject* part, gpointer total) {
  (void)parent;
  if (!GMIME_IS_PART(part)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == NULL) return;
  GMimeStream* sink = g_mime_stream_null_new();
  g_mime_data_wrapper_write_to_stream(content, sink);
  *(size_t*)total += GMIME_STREAM_NULL(sink)->written;
  g_object_unref(sink);
}

static size_t AddressesLength(InternetAddressList* list) {
  if (list == NULL) return 0;
  char* text = internet_address_list_to_string(list, NULL, FALSE);
  const size_t n = text ? strlen(text) : 0;
  g_free(text);
  return n;
}

static int ParseFile(const char* path, size_t* total) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  GMimeStream* stream = g_mime_stream_fs_new(fd);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, NULL);
  g_object_unref(parser);
  if (message == NULL) return 0;
  const char* subject = g_mime_message_get_subject(message);
  if (subject != NULL) *total += strlen(subject);
  *total += AddressesLength(g_mime_message_get_from(message));
  *total += AddressesLength(g_mime_message_get_to(message));
  g_mime_message_foreach(message, DecodeLeaf, total);
  g_object_unref(message);
  return 1;
}

static int ParsePath(const char* path, size_t* total) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return ParseFile(path, total);
  DIR* dir = opendir(path);
  if (dir == NULL) return 0;
  int ok = 1;
  char file[4096];
  for (struct dirent* e; (e = readdir(dir)) != NULL;) {
    const size_t n = strlen(e->d_name);
    if (n < 4 || strcmp(e->d_name + n - 4, ".eml") != 0) continue;
    snprintf(file, sizeof file, "%s/%s", path, e->d_name);
    ok &= ParseFile(file, total);
  }
  closedir(dir);
  return ok;
}

int main(int argc, char** argv) {
  g_mime_init();
  size_t total = 0;
  int ok = 1;
  for (int i = 1; i < argc; ++i) ok &= ParsePath(argv[i], &total);
  /* Keeps the decoding from being optimised away. */
  volatile size_t sink = total;
  (void)sink;
  return ok ? 0 : 1;
}
