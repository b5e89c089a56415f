// The part trees of the fixture messages: the split, the root choice and the class rules
// on mail shaped like what real clients send.
#include <gtest/gtest.h>

#include "KvMIMEParser.h"
#include "mime_test_util.h"

namespace kv {
namespace {

// "Class(sub,sub)" with the class name's distinctive part, attachments with their size.
std::string Shape(TKvMIMEPart* part) {
  // The E of "TKvMIME" stays in place, so "TKvMIMETextPart" becomes "ETextPart" and the names in
  // the expected shapes start with E.
  std::string s(part->ClassName().substr(6));  // drop "TKvMIM"
  // The size is that of the decoded data, so the number does not depend on the transfer encoding
  // the fixture uses.
  if (auto* stream = test::AsStream(part)) s += ":" + std::to_string(stream->DataSize());
  // Sub-parts are written by recursion in part order. A multipart without parts would give an
  // empty pair of brackets, while a text part ends after its name.
  if (auto* mul = test::AsMul(part)) {
    s += "(";
    for (std::size_t i = 0; i < mul->PartCount(); ++i)
      s += (i ? "," : "") + Shape(mul->GetPart(static_cast<long>(i)));
    s += ")";
  }
  return s;
}

struct TFixture {
  const char* file;
  const char* shape;
};

class MimeFixtures : public ::testing::TestWithParam<TFixture> {};

TEST_P(MimeFixtures, Tree) {
  TKvMIMEParser p;
  p.LoadFromFile(std::string(KV_TEST_DATA_DIR) + "/mime/" + GetParam().file);
  // Shape uses the part at once, so a null root has to end the test here.
  ASSERT_NE(p.RootPart(), nullptr);
  EXPECT_EQ(Shape(p.RootPart()), GetParam().shape);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MimeFixtures,
    ::testing::Values(
        TFixture{"signed_mixed_attachment.eml",
                 "EMulMixedPart(EMulMixedPart(ETextPart,EStreamPart:40),EStreamPart:92)"},
        TFixture{"forwarded_message_rfc822.eml", "EMulMixedPart(ETextPart,EStreamPart:206)"},
        TFixture{"html_inline_image_attachment.eml",
                 "EMulMixedPart(ETxtHtmlPart(ETextPart,EResPart(EHtmlPart,EStreamPart:69)),"
                 "EStreamPart:281)"},
        TFixture{"related_alternative.eml",
                 "EResPart(ETxtHtmlPart(ETextPart,EHtmlPart),EStreamPart:69)"},
        TFixture{"boundary_unclosed.eml", "EMulMixedPart(ETextPart,EStreamPart:48)"},
        TFixture{"mailing_list_footer.eml", "EMulMixedPart(ETextPart,ETextPart)"},
        TFixture{"gbk_8bit_plain.eml", "ETextPart"}, TFixture{"rfc822_no_mime.eml", "ETextPart"},
        TFixture{"html_root_bad_date.eml", "EHtmlPart"}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in these names, so the file name is cut
      // at its first dot: "gbk_8bit_plain.eml" gives "gbk_8bit_plain". Two fixtures must not share
      // the text before that dot.
      std::string n = info.param.file;
      return n.substr(0, n.find('.'));
    });

TEST(MimeFixtures, BoundaryMissingReadsAsText) {
  TKvMIMEParser p;
  p.LoadFromFile(std::string(KV_TEST_DATA_DIR) + "/mime/boundary_missing.eml");
  EXPECT_EQ(p.Header().GetSubject(), "No boundary");
  auto* root = test::AsText(p.RootPart());
  ASSERT_TRUE(root);
  // The delimiter lines and the inner Content-Type line come back as text, which shows that
  // nothing was split off.
  EXPECT_EQ(root->GetText(), "--whatever\r\nContent-Type: text/plain\r\n\r\ntext\r\n--whatever--");
}

TEST(MimeFixtures, SavedDownloadLosesOnlyItsFinalDot) {
  TKvMIMEParser p;
  p.LoadFromFile(std::string(KV_TEST_DATA_DIR) + "/mime/saved_download_dot.eml");
  const std::string text = test::AsText(p.RootPart())->GetText();
  EXPECT_NE(text.find("\r\n.\r\n"), std::string::npos);  // a dot line inside stays
  EXPECT_NE(text.back(), '.');
}

}  // namespace
}  // namespace kv
