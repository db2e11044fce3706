/*
 * Builds the text reports on a description file and on how an archive file fares against it.
 * check_descriptions parses the description and hands each section to check_section, which keeps
 * the first value of each key, runs the module's own template parsers and collects two lists: what
 * is read and what is wrong. check_descriptions then adds the findings that need the whole file,
 * such as reused names, and format_report turns the result into text. recognition_report stands
 * apart: it opens an archive, lets recognise pick a section and words the outcome.
 */
#include "archive/resource/check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "archive/resource/archive.h"
#include "archive/resource/description.h"
#include "archive/resource/writer.h"
#include "platform/file.h"
#include "platform/ini.h"

namespace kestel::resource {
namespace {

// As the module reads them: the list of names holds 8192 bytes, a name 96 characters.
constexpr size_t kNameList = 8192;
constexpr size_t kMaxSectionName = 96;

// Keys are compared exactly and these are lower case, so a key has to arrive in lower case to be
// found. A new key belongs here, and in kIntegerKeys too if it takes a number; otherwise the
// report calls it unknown.
const std::set<std::string> kKeys = {"typename", "extension", "header", "headerpos", "id",
                                     "count", "fatlen", "fatrecord", "fatpos", "datadisp",
                                     "checktop", "checkhole", "byteorder", "lengthfromnext", "datascale",
                                     "separator", "namezero", "writable", "dataalign", "lasttoend"};
const std::set<std::string> kIntegerKeys = {"count", "fatlen", "datadisp", "checktop", "checkhole",
                                            "lengthfromnext", "datascale", "namezero", "writable", "dataalign", "lasttoend"};

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A sign, a base prefix and digits of that base, nothing else: an integer that reads whole.
bool plain_integer(const std::string& v) {
  // i steps over the sign, then over a prefix. For -0x1F it goes from 1 to 3 with base 16, and the
  // digits 1 and F both pass; for 08 the second character is no prefix letter, so base stays 10
  // and i stays 0.
  size_t i = !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0;
  int base = 10;
  if (v.size() - i >= 2 && v[i] == '0') {
    const char p = char(v[i + 1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  // Nothing is left after an empty value, a lone sign or a bare 0x. all_of is true for an empty
  // range, so without this test they would pass as integers.
  if (i == v.size()) return false;
  return std::all_of(v.begin() + long(i), v.end(), [base](char c) {
    const char l = char(c | 0x20);
    // 99 lies above each base, so a character that is no digit fails the same comparison as a
    // digit too large for the base, such as the 2 in 0b2.
    const int digit = c >= '0' && c <= '9' ? c - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : 99;
    return digit < base;
  });
}

// Hides the Field of description.h within this unnamed namespace. It keeps the code letters, which
// that one lacks, and no offset: field_list adds the offsets up again.
struct Field {
  std::string code;
  int64_t width;
};

// The fields of a template as written, for the report; a character that is no code ends it.
std::vector<Field> fields_of(const std::string& text, bool header, std::string& bad) {
  // N32L4D4 gives N 32, L 4 and D 4. The text is walked apart from the real parser because that
  // one only answers false on a failure, while the report names the character at fault; the fields
  // before it are still returned.
  std::vector<Field> out;
  size_t i = 0;
  while (i < text.size()) {
    std::string code(1, char(std::toupper(static_cast<unsigned char>(text[i]))));
    const std::string codes = header ? "CISR" : "NZLDS";
    // F needs P or L after it. Any other F falls through to the search in codes, which holds no F,
    // and is reported as the bad character.
    if (header && code == "F" && i + 1 < text.size() &&
        (std::toupper(static_cast<unsigned char>(text[i + 1])) == 'P' || std::toupper(static_cast<unsigned char>(text[i + 1])) == 'L')) {
      code += char(std::toupper(static_cast<unsigned char>(text[i + 1])));
      ++i;
    } else if (codes.find(code) == std::string::npos) {
      bad = text.substr(i, 1);
      return out;
    }
    ++i;
    int64_t width = 0;
    // Testing the bound before each digit keeps width below about 10 times 2^40, well inside
    // int64_t, however many digits follow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && width < (int64_t(1) << 40))
      width = width * 10 + (text[i++] - '0');
    out.push_back({code, width});
  }
  return out;
}

std::string field_list(const std::vector<Field>& fields) {
  static const std::map<std::string, std::string> kMeaning = {
      {"C", "count"}, {"FP", "FAT position"}, {"FL", "FAT length"}, {"I", "identification"}, {"S", "filler"},
      {"R", "filler"}, {"N", "name"}, {"Z", "name up to a zero byte"}, {"L", "length"}, {"D", "data position"}};
  std::string out;
  int64_t at = 0;
  // at is the running sum of the widths, so N32L4D4 prints as N32 name at 0, L4 length at 32, D4
  // data position at 36 (40 bytes).
  for (const Field& f : fields) {
    if (!out.empty()) out += ", ";
    out += f.code + std::to_string(f.width) + " " + kMeaning.at(f.code) + " at " + std::to_string(at);
    at += f.width;
  }
  return out + " (" + std::to_string(at) + " bytes)";
}

std::string placement(const std::string* value) {
  const std::string v = lower(*value);
  if (v == "top") return "at the top cursor";
  if (v == "bottom") return "at the bottom cursor";
  // A negative offset is printed as a distance, -16 as 16 bytes before the end. Widening to
  // int64_t before the negation matters for the smallest int32_t, whose positive counterpart does
  // not fit 32 bits.
  const int32_t n = ini::parse_int(*value);
  return n < 0 ? std::to_string(-int64_t(n)) + " bytes before the end" : "at offset " + std::to_string(n);
}

// Judges one section from its raw key list. Nothing returns early: a problem is noted and the
// checks go on, so one run shows them together, and the ok flags keep a template that failed to
// parse from being described as if it had been read.
SectionReport check_section(const ini::Document& doc, size_t index, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& keys) {
  SectionReport r;
  r.name = name;
  std::map<std::string, std::string> first;
  for (const auto& [key, value] : keys) {
    if (!key.empty() && key[0] == ';') continue;  // a comment line that holds a '='
    if (!kKeys.count(key)) r.problems.push_back("unknown key " + key + " (read as nothing)");
    if (first.count(key)) {
      r.problems.push_back(key + " is given twice; only the first counts");
      continue;
    }
    first[key] = value;
    // A value is the whole rest of the line, so a comment after it becomes part of it.
    const size_t semicolon = value.find(';');
    // Only a semicolon at the start or after a blank looks like a comment; dat;bin stays an
    // ordinary value. Count=5 ; five is reported here and again below, because its whole text is
    // no plain integer.
    if (semicolon != std::string::npos && (semicolon == 0 || value[semicolon - 1] == ' ' || value[semicolon - 1] == '\t'))
      r.problems.push_back(key + ": the '; ...' after the value is part of it: comments need a line of their own");
    if (kIntegerKeys.count(key) && !plain_integer(value) && !(key == "count" && lower(value) == "firstpos"))
      r.problems.push_back(key + "=" + value + " reads as " + std::to_string(ini::parse_int(value)));
  }
  // Null means the key is absent, which several checks treat differently from a key with an empty
  // value. The pointers lead into first, so its entries must stay while they are in use.
  auto get = [&](const char* key) -> const std::string* {
    auto it = first.find(key);
    return it == first.end() ? nullptr : &it->second;
  };
  (void)doc;
  (void)index;

  const std::string* type = get("typename");
  const std::string* ext = get("extension");
  r.reads.push_back("format   " + (type ? (type->empty() ? "(empty: hosts skip it)" : *type) : name + " (the section's name)") +
                    (ext && !ext->empty() ? ", extension " + *ext : ""));

  // Both stay all zero when a template is absent or invalid, since the parsers write their result
  // only on success. The present() tests further down then simply find no field; header_ok and
  // record_ok tell an invalid template from an absent one.
  HeaderTemplate header;
  RecordTemplate record;
  bool header_ok = true, record_ok = true;
  std::vector<Field> header_fields, record_fields;
  for (int pass = 0; pass < 2; ++pass) {
    const bool is_header = pass == 0;
    const std::string* text = get(is_header ? "header" : "fatrecord");
    if (!text || text->empty()) continue;
    const char* what = is_header ? "Header" : "FatRecord";
    bool& ok = is_header ? header_ok : record_ok;
    ok = is_header ? resource::parse_header_template(*text, header) : resource::parse_record_template(*text, record);
    std::string bad;
    std::vector<Field> fields = fields_of(*text, is_header, bad);
    // The blank is looked for first because fields_of stops on it too and would name it as the bad
    // code, which tells the reader less.
    if (!ok) {
      if (text->find_first_of(" \t") != std::string::npos)
        r.problems.push_back(std::string(what) + " has a blank inside: a template is codes and widths only, so the section never matches");
      else if (!bad.empty())
        r.problems.push_back(std::string(what) + ": '" + bad + "' is no " + (is_header ? "header" : "record") +
                             " code, so the section never matches");
      else
        r.problems.push_back(std::string(what) + " is invalid (widths adding up to 0 or too large), so the section never matches");
    }
    (is_header ? header_fields : record_fields) = std::move(fields);
  }

  const std::string* header_pos = get("headerpos");
  if (header_ok && header.size > 0) {
    if (!header_pos)
      r.problems.push_back("the header has no HeaderPos, so the section never matches");
    r.reads.push_back("header   " + field_list(header_fields) + (header_pos ? ", " + placement(header_pos) : ""));
  }
  if (header_ok && header.id.present()) {
    const std::string* id = get("id");
    if (!id || id->empty())
      r.problems.push_back("the header has an I field but ID is empty, so the section never matches");
    else
      r.reads.push_back("id       " + *id + " in the " + std::to_string(header.id.width) + "-byte I field");
  } else if (get("id") && !get("id")->empty()) {
    r.problems.push_back("ID is not read: the header has no I field");
  }

  const std::string* fat_pos = get("fatpos");
  if (record_ok && record.size > 0) {
    std::string where = fat_pos ? placement(fat_pos) : header.fat_pos.present() ? "at the FP field's position" : "";
    if (where.empty()) r.problems.push_back("the FAT has no FatPos and the header no FP field, so the section never matches");
    r.reads.push_back("records  " + field_list(record_fields) + (where.empty() ? "" : ", " + where));
  }

  // Where the count comes from, in the module's order.
  const std::string* count = get("count");
  const std::string* fat_len = get("fatlen");
  // The first source that applies wins. Count=-1 means not given and falls through to the C field,
  // and record.size has to be above 0 before a length is divided by it. With 40-byte records
  // FatLen=80 is shown as FatLen / 40, which makes 2 members.
  std::string count_from;
  if (count && lower(*count) == "firstpos")
    count_from = "the first member's data position: the records before it (Count=FirstPos)";
  else if (count && ini::parse_int(*count) != -1)
    count_from = "the Count key, " + std::to_string(ini::parse_int(*count));
  else if (header.count.present())
    count_from = "the C field";
  else if (record.size > 0 && header.fat_len.present())
    count_from = "the FL field / " + std::to_string(record.size);
  else if (record.size > 0 && fat_len && ini::parse_int(*fat_len) >= 0)
    count_from = "FatLen / " + std::to_string(record.size);
  if (count_from.empty())
    r.problems.push_back("no member count: no Count key, C field, FatLen or FL field gives one, so the section never matches");
  else
    r.reads.push_back("count    from " + count_from);
  // The size test has to come before the remainder, which would otherwise divide by zero.
  // FatLen=90 with 40-byte records leaves 10 bytes over and is reported even where the count has
  // another source.
  if (fat_len && ini::parse_int(*fat_len) >= 0 && record.size > 0 && ini::parse_int(*fat_len) % record.size != 0)
    r.problems.push_back("FatLen is not a whole number of " + std::to_string(record.size) + "-byte records");

  const std::string* order = get("byteorder");
  if (order && !order->empty() && lower(*order) != "little" && lower(*order) != "big")
    r.problems.push_back("ByteOrder=" + *order + " is neither Little nor Big, so the section never matches");
  const bool from_next = get("lengthfromnext") && ini::parse_int(*get("lengthfromnext")) != 0;
  const int32_t scale = get("datascale") ? ini::parse_int(*get("datascale")) : 1;
  if (scale < 1) r.problems.push_back("DataScale must be 1 or more, so the section never matches");
  if (from_next && record.length.present()) r.problems.push_back("LengthFromNext is ignored: the record has an L field");
  // The count then includes an end record that is never listed; where the last record is a
  // member instead, that member is silently lost, so the section must say which it is.
  if (from_next && !record.length.present() && !get("lasttoend"))
    r.problems.push_back("LengthFromNext takes the last record for an end record and does not list it: say LastToEnd=0 "
                         "if there is one, or LastToEnd=1 if the last record is a member that runs to the end of the file");
  // record_ok keeps a broken FatRecord from being reported twice: its fields all read as absent,
  // so it would seem to lack a D field.
  if (from_next && !record.data.present() && record_ok)
    r.problems.push_back("LengthFromNext needs a D field, so the section never matches");

  const int32_t disp = get("datadisp") ? ini::parse_int(*get("datadisp")) : 0;
  std::string names = record.name.present() ? "the N field (" + std::to_string(record.name.width) + " bytes)"
                                            : "numbered 00000000, 00000001, ...";
  const bool to_end = from_next && get("lasttoend") && ini::parse_int(*get("lasttoend")) != 0;
  std::string lengths = record.length.present() ? "the L field"
                        : to_end ? "from the next record's position, the last member's to the end of the file"
                        : from_next ? "from the next record's position (the count includes an end record)"
                                    : "none (0)";
  // The scale is written before the displacement: DataScale=2048 with DataDisp=16 gives the D
  // field x 2048 + 16.
  std::string positions = record.data.present() ? "the D field" + std::string(scale > 1 ? " x " + std::to_string(scale) : "")
                                                : "back to back from the top cursor";
  if (disp) positions += " + " + std::to_string(disp);
  r.reads.push_back("members  names " + names + "; lengths " + lengths + "; data " + positions +
                    (order && lower(*order) == "big" ? "; numbers big-endian" : ""));

  if (header.id.present()) {
    r.reads.push_back("accepted on its identification bytes");
  } else {
    // The defaults differ: an absent CheckTop is off, an absent CheckHole is on. The warning below
    // therefore needs a CheckHole that is given and reads as 0.
    const bool top = get("checktop") && ini::parse_int(*get("checktop")) != 0;
    const bool hole = !get("checkhole") || ini::parse_int(*get("checkhole")) != 0;
    r.reads.push_back(std::string("accepted when plausible: CheckTop ") + (top ? "on" : "off") + ", CheckHole " +
                      (hole ? "on" : "off"));
    if (!top && !hole)
      r.problems.push_back("no identification and both checks off: any file whose FAT fits is taken");
  }
  if (name.size() > kMaxSectionName)
    r.problems.push_back("the section name is longer than " + std::to_string(kMaxSectionName) + " characters");
  return r;
}

}  // namespace

std::vector<SectionReport> check_descriptions(const std::string& ini_path, std::vector<std::string>& file_problems) {
  std::vector<SectionReport> out;
  std::vector<uint8_t> bytes;
  if (!read_file(ini_path, bytes)) {
    file_problems.push_back("cannot be read");
    return out;
  }
  const ini::Document doc =
      ini::Document::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const std::vector<std::string>& names = doc.section_names();
  if (names.empty()) file_problems.push_back("no sections: it describes no format");
  // Maps a lower-cased name to the index that had it first. emplace leaves an existing entry
  // alone, so a third use of a name still points to the first section.
  std::map<std::string, size_t> seen;
  size_t list_used = 1;  // the final zero
  for (size_t i = 0; i < names.size(); ++i) {
    SectionReport r = check_section(doc, i, names[i], doc.section_keys(i));
    std::string why;
    // The condition is evaluated before either text, so why is filled by the time it is appended.
    // The section is looked up by its name here, not by its index.
    r.reads.push_back(resource::writable(resource::Description(ini_path, names[i]), &why) ? "writes   yes"
                                                                                           : "writes   no: " + why);
    auto [it, fresh] = seen.emplace(lower(names[i]), i);
    if (!fresh)
      r.problems.insert(r.problems.begin(), "the name is used again: the module reads section " + std::to_string(it->second) +
                                                " in its place, and this one is never read");
    // Each name takes its length and a zero: A and BC bring the sum from 1 to 3 and then to 6. The
    // sum only grows, so once it is past the limit each later section is reported too.
    list_used += names[i].size() + 1;
    if (list_used > kNameList)
      r.problems.insert(r.problems.begin(), "past the 8192-byte list of section names: the module never sees it");
    out.push_back(std::move(r));
  }
  return out;
}

std::string format_report(const std::string& ini_path, const std::vector<SectionReport>& sections,
                          const std::vector<std::string>& file_problems) {
  std::string out;
  // The closing count covers file and section problems alike, the same sum that Report hands back
  // in findings.
  size_t problems = file_problems.size();
  for (const std::string& p : file_problems) out += ini_path + ": " + p + "\n";
  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionReport& s = sections[i];
    out += "[" + s.name + "] format " + std::to_string(i) + "\n";
    for (const std::string& line : s.reads) out += "  " + line + "\n";
    for (const std::string& p : s.problems) out += "  problem  " + p + "\n";
    problems += s.problems.size();
  }
  out += ini_path + ": " + std::to_string(sections.size()) + " sections, " + std::to_string(problems) +
         (problems == 1 ? " problem\n" : " problems\n");
  return out;
}

std::vector<std::string> recognition_report(const std::string& module_path, const std::string& file, bool why,
                                            int32_t* found) {
  if (found) *found = -1;
  const std::string ini_path = resource::description_path(module_path);
  if (!file_exists(ini_path)) return {};
  resource::Archive archive;
  std::vector<std::string> out;
  if (!archive.open(file)) return {"  descriptions: " + file + " cannot be opened"};
  // Refusals are gathered in either case; why only decides whether they are printed.
  std::vector<resource::Refusal> refused;
  const int32_t index = resource::recognise(archive, ini_path, &refused);
  if (found) *found = index;
  archive.close();
  if (why)
    for (const resource::Refusal& r : refused) out.push_back("  not [" + r.section + "]: " + r.reason);
  // index counts in the order of section_names, so the list is read again here to turn it into a
  // name.
  if (index >= 0)
    out.push_back("  section  [" + resource::section_names(ini_path)[size_t(index)] + "] of " + ini_path);
  else
    out.push_back("  section  none of " + ini_path + " takes it");
  return out;
}

}  // namespace kestel::resource
