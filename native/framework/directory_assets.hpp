#pragma once
// Serves a built web client from a directory on disk (development fallback).

#include <filesystem>

#include "framework/assets.hpp"

namespace snipdock::framework {

class DirectoryAssets final : public AssetProvider {
public:
    explicit DirectoryAssets(std::filesystem::path root) : root_(std::move(root)) {}
    std::optional<AssetResponse> serve(std::string_view request_path) const override;

private:
    std::filesystem::path root_;
};

// Content type by file extension, for the file types a Vite build produces.
std::string content_type_for(std::string_view path);

}  // namespace snipdock::framework
