// The address reader: the mailboxes of an address field (From, To, Cc, Reply-To...), as
// RFC 5322 §3.4 writes them and as old mail writes them (its obsolete forms), and the one
// shown form of an address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct TMailAddress {
  std::string name;     // UTF-8, encoded words decoded; may be empty
  std::string address;  // UTF-8, "local@domain" (or a bare local part), never empty
};

// Every mailbox of an address-list field, groups flattened, in field order. Quoted strings,
// comments (a comment names a bare address that has no display name), routes, folded
// lines and encoded words (in names, also inside quotes) are read; raw 8-bit bytes are read
// as HeaderBytesToUtf8 reads them with `charset`, the message's declared charset. A field
// that cannot be read as addresses as a whole gives an empty list: the caller shows its
// decoded text instead (AddressFieldText).
std::vector<TMailAddress> ParseAddressList(std::string_view rawFieldValue,
                                           std::string_view charset = {});

// "Name <addr>", or "addr" alone without a name. A name that holds an address-like text
// ("@", "<" or ">") is shown in double quotes, so the real address beside it stands apart.
std::string FormatAddressForDisplay(const TMailAddress& a);
// The addresses shown one after another, separated by ", ".
std::string FormatAddressListForDisplay(const std::vector<TMailAddress>& list);

struct TAddressField {
  std::vector<TMailAddress> Addresses;
  // The shown form of the addresses, or the field's decoded text when it holds none that
  // can be read (a group without members, "Hello world"): what a header label shows.
  std::string Text;
};
TAddressField ReadAddressField(std::string_view rawFieldValue, std::string_view charset = {});

}  // namespace kv
