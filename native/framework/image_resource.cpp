/*
 * Completes lazily loaded images and turns command arguments into pixels. An argument is either
 * encoded bytes, decoded here, or the id of an image already in the resource table, whose pixels
 * may first have to be fetched through whole().
 */
#include "framework/image_resource.hpp"

#include <string>

#include "platform/png_codec.hpp"

namespace snipdock::framework {

namespace {

platform::RgbaImage decode(const std::uint8_t* data, std::size_t size) {
    try {
        return platform::decode_png(data, size, 8000);
    } catch (const platform::ClipboardError&) {
        throw CommandError("the image bytes are not a PNG image of 1 to 8000 pixels a side");
    }
}

}  // namespace

std::shared_ptr<const platform::EncodedImage> ImageResource::source() const {
    std::lock_guard lock(mutex_);
    return source_;
}

std::shared_ptr<const platform::EncodedImage> ImageResource::whole() const {
    // Held across the completion: the pixels and the file, asked for at once,
    // wait for the one read that brings both.
    std::lock_guard lock(mutex_);
    // If the completion throws, both members stay as they were and the next caller tries again.
    // Once it succeeds it is dropped, along with whatever it captured.
    if (complete_ && source_->pixels.rgba.empty()) {
        source_ = complete_();
        complete_ = nullptr;
    }
    return source_;
}

std::shared_ptr<ImageResource> find_image(ResourceTable* table, ResourceTable::Id rid) {
    auto found = table ? table->get<ImageResource>(rid) : nullptr;
    if (!found) throw CommandError("image resource " + std::to_string(rid) + " not found");
    return found;
}

platform::RgbaImage image_from_argument(const Invocation& inv, ResourceTable* table, std::string_view key) {
    // A raw request body is itself the image, so the key is not looked at.
    if (inv.raw) return decode(inv.raw_body.data(), inv.raw_body.size());
    Args args = inv.args();
    const Json& value = args.raw(key);
    // Both integer kinds are tested because the JSON type stores signed and unsigned numbers
    // apart. A negative number is no id and falls through to the byte-array read, which rejects
    // it.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        return find_image(table, args.get<std::uint32_t>(key))->image();
    }
    auto bytes = args.get<std::vector<std::uint8_t>>(key);  // throws the invalid-args text otherwise
    return decode(bytes.data(), bytes.size());
}

}  // namespace snipdock::framework
