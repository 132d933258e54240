#pragma once

#include "Error.h"
#include "metadata/MetadataHTTPClient.h"

#include <optional>
#include <utility>

namespace zelto {

// What the metadata services' errors share: a kind, and for networkError the
// client's error that caused it. Derived is the concrete error class, KindT
// its kinds (each has a networkError kind).
template<typename Derived, typename KindT>
class ServiceError : public Error
{
public:
    using Kind = KindT;

    explicit ServiceError(Kind kind) : m_kind(kind) {}

    static Derived networkError(MetadataHTTPClient::HTTPError underlying)
    {
        Derived error(Kind::networkError);
        error.m_underlying = std::move(underlying);
        return error;
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::optional<MetadataHTTPClient::HTTPError> &underlying() const { return m_underlying; }

private:
    Kind m_kind;
    std::optional<MetadataHTTPClient::HTTPError> m_underlying;
};

} // namespace zelto
