/*
 * Builds the records that tell a plug-in where a picture comes from: add() files a name and its
 * bytes under the same index, and record() points a PictureSource at them, with read() as the
 * callback that fetches a member's bytes by that index.
 */
#include "host/picture/picture_source.h"

#include <climits>

namespace kestel {

void MemberSource::add(std::string name, ByteView bytes) {
  names_.push_back(std::move(name));
  bytes_.push_back(bytes);
}

PictureSource MemberSource::record(int32_t member, const char* kind) const {
  // The name pointers are taken once all names are in, so that none moves afterwards.
  if (pointers_.size() != names_.size()) {
    // Names are only ever added, so a differing count shows the list is stale. It is rebuilt whole
    // because a growing vector may move its strings.
    pointers_.clear();
    for (const std::string& n : names_) pointers_.push_back(n.c_str());
  }
  PictureSource s{};
  s.Size = int32_t(sizeof(PictureSource));
  s.Member = member;
  s.MemberCount = names_.size() > size_t(INT32_MAX) ? INT32_MAX : int32_t(names_.size());
  s.MemberNames = pointers_.data();
  s.ReadMember = read;
  // The cast only fits the field's type: read() turns it back into a const pointer.
  s.Context = const_cast<MemberSource*>(this);
  s.Kind = kind;
  return s;
}

int32_t KESTEL_HOSTCALL MemberSource::read(void* context, int32_t member, const uint8_t** data, int32_t* size) {
  const auto* self = static_cast<const MemberSource*>(context);
  if (!self || !data || !size || member < 0 || size_t(member) >= self->bytes_.size()) return 0;
  const ByteView b = self->bytes_[size_t(member)];
  if (b.empty() || b.size() > size_t(INT32_MAX)) return 0;
  *data = b.data();
  *size = int32_t(b.size());
  return 1;
}

PictureSource loose_source(const char* kind) {
  PictureSource s{};
  s.Size = int32_t(sizeof(PictureSource));
  s.Member = -1;
  s.Kind = kind;
  return s;
}

}  // namespace kestel
