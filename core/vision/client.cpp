#include "core/vision/client.hpp"

#include "core/base/unavailable.hpp"

namespace hvcore::vision {

namespace {
Error off() { return unavailable("the vision tool"); }
}  // namespace

Result<Json> helper_json(const std::string&, ByteView) { return off(); }
Result<Json> landmarks(ByteView) { return off(); }
Result<Bytes> body(ByteView) { return off(); }
Result<Bytes> mask(const std::string&, ByteView) { return off(); }
Result<Json> feature_prints(const std::vector<std::string>&) { return off(); }
Result<Json> trash(const std::vector<std::string>&) { return off(); }

}  // namespace hvcore::vision
