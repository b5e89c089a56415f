/* GMime's reading of a message for bench/mime_peers.py: one line per part, depth first,
 * "DEPTH<TAB>TYPE<TAB>FILENAME<TAB>DECODED-SIZE<TAB>ATTACHMENT" (size and attachment only
 * for leaves; FILENAME is GMime's, the disposition's file name else the type's name).
 *   gmime_leaves FILE */
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>

static void Print(GMimeObject* object, int depth) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  char* media = g_mime_content_type_get_mime_type(type);
  if (GMIME_IS_MULTIPART(object)) {
    printf("%d\t%s\t\t\t\n", depth, media);
    const int n = g_mime_multipart_get_count(GMIME_MULTIPART(object));
    for (int i = 0; i < n; ++i)
      Print(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), depth + 1);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    printf("%d\t%s\t\t\t\n", depth, media);
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != NULL && g_mime_message_get_mime_part(inner) != NULL)
      Print(g_mime_message_get_mime_part(inner), depth + 1);
  } else if (GMIME_IS_PART(object)) {
    GMimePart* part = GMIME_PART(object);
    const char* name = g_mime_part_get_filename(part);
    size_t size = 0;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content != NULL) {
      GMimeStream* sink = g_mime_stream_null_new();
      g_mime_data_wrapper_write_to_stream(content, sink);
      size = GMIME_STREAM_NULL(sink)->written;
      g_object_unref(sink);
    }
    printf("%d\t%s\t%s\t%zu\t%d\n", depth, media, name ? name : "", size,
           g_mime_part_is_attachment(part) ? 1 : 0);
  }
  g_free(media);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_mime_init();
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  GMimeStream* stream = g_mime_stream_fs_new(fd);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, NULL);
  g_object_unref(parser);
  if (message == NULL) return 1;
  Print(g_mime_message_get_mime_part(message), 0);
  g_object_unref(message);
  return 0;
}
