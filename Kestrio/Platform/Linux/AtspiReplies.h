#pragma once
// What AT-SPI replies say, read from their GVariants: roles, state sets, interface lists,
// object references and relation sets.

#include "Kestrio/Platform/Linux/AtspiCalls.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrio::atspi {

// More children of one object are not taken: a list that long is no set of controls.
inline constexpr std::size_t maxChildren = 4096;

// A GetRole reply.
AtspiRole roleOf(GVariant* reply);

// A state set (au): two words of state bits.
std::uint64_t stateBits(GVariant* words);

enum Interface : unsigned { actionBit = 1u << 0, componentBit = 1u << 1 };

// The Interface bits of a list of interface names (as).
unsigned interfaceBits(GVariant* names);

// A list of objects (a(so)), without null objects, at most maxChildren.
std::vector<ObjectRef> references(GVariant* list);

// One object (so).
ObjectRef referenceOf(GVariant* pair);

// What labels an object, from its GetRelationSet reply: the first target of its labelled-by relation.
std::optional<ObjectRef> labelOf(GVariant* reply);

// One of the object's attributes, from its GetAttributes reply (a{ss}).
std::optional<std::string> attributeOf(GVariant* reply, std::string_view name);

} // namespace kestrio::atspi
