/*
 * Builds a conversation line, giving it a newly created unique id.
 */
#include "Kestrio/AskBar/ChatLine.h"

#include <utility>

namespace kestrio {

ChatLine ChatLine::make(Kind kind, std::string text) {
    return {QUuid::createUuid(), kind, std::move(text)};
}

} // namespace kestrio
