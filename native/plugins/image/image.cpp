#include "image.hpp"

#include "framework/application.hpp"
#include "platform/png_codec.hpp"

namespace snipdock::plugins::image {

namespace {

std::shared_ptr<ImageResource> find_image(framework::ResourceTable* table, framework::ResourceTable::Id rid) {
    auto found = table ? table->get<ImageResource>(rid) : nullptr;
    if (!found) throw framework::CommandError("image resource " + std::to_string(rid) + " not found");
    return found;
}

platform::RgbaImage decode(const std::uint8_t* data, std::size_t size) {
    try {
        return platform::decode_png(data, size, 8000);
    } catch (const platform::ClipboardError&) {
        throw framework::CommandError("the image bytes are not a PNG image of 1 to 8000 pixels a side");
    }
}

class ImagePlugin final : public framework::Plugin {
public:
    std::string name() const override { return "image"; }

    bool handle(const std::string& command, framework::Invocation& inv) override {
        if (command != "size" && command != "rgba") return false;
        auto rid = inv.args().get<std::uint32_t>("rid");
        auto found = find_image(inv.app->resources(inv.window_label), rid);
        const auto& img = found->image();
        if (command == "size") {
            inv.responder.resolve(framework::Json{{"width", img.width}, {"height", img.height}});
        } else {
            inv.responder.resolve_binary(img.rgba);
        }
        return true;
    }
};

}  // namespace

platform::RgbaImage image_from_argument(const framework::Invocation& inv, framework::ResourceTable* table,
                                        std::string_view key) {
    if (inv.raw) return decode(inv.raw_body.data(), inv.raw_body.size());
    framework::Args args = inv.args();
    const framework::Json& value = args.raw(key);
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        return find_image(table, args.get<std::uint32_t>(key))->image();
    }
    auto bytes = args.get<std::vector<std::uint8_t>>(key);  // throws the invalid-args text otherwise
    return decode(bytes.data(), bytes.size());
}

std::shared_ptr<framework::Plugin> make_plugin() { return std::make_shared<ImagePlugin>(); }

}  // namespace snipdock::plugins::image
