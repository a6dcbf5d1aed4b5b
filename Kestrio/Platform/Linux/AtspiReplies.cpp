#include "Kestrio/Platform/Linux/AtspiReplies.h"

#include "Kestrio/Platform/Linux/GLib.h"

#include <algorithm>
#include <string_view>

namespace kestrio::atspi {

using glib::Variant;

AtspiRole roleOf(GVariant* reply) {
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    return static_cast<AtspiRole>(value);
}

// A state set (au): two words of state bits.
std::uint64_t stateBits(GVariant* words) {
    gsize count = 0;
    const auto* raw = static_cast<const guint32*>(g_variant_get_fixed_array(words, &count, sizeof(guint32)));
    std::uint64_t bits = 0;
    for (gsize i = 0; i < std::min<gsize>(count, 2); ++i)
        bits |= static_cast<std::uint64_t>(raw[i]) << (32 * i);
    return bits;
}

unsigned interfaceBits(GVariant* names) {
    unsigned bits = 0;
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) {
        if (std::string_view(name) == actionInterface)
            bits |= actionBit;
        else if (std::string_view(name) == componentInterface)
            bits |= componentBit;
    }
    return bits;
}

std::vector<ObjectRef> references(GVariant* list) {
    std::vector<ObjectRef> refs;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (refs.size() < maxChildren && g_variant_iter_next(&iter, "(&s&o)", &bus, &path))
        if (std::string_view(path) != nullPath && *bus)
            refs.push_back(ObjectRef{bus, path});
    return refs;
}

ObjectRef referenceOf(GVariant* pair) {
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(pair, "(&s&o)", &bus, &path);
    return ObjectRef{bus, path};
}

std::optional<ObjectRef> labelOf(GVariant* reply) {
    std::optional<ObjectRef> label;
    Variant relations(g_variant_get_child_value(reply, 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, relations.get());
    guint32 type = 0;
    GVariant* rawTargets = nullptr;
    while (g_variant_iter_next(&iter, "(u@a(so))", &type, &rawTargets)) {
        Variant targets(rawTargets);
        if (label || type != ATSPI_RELATION_LABELLED_BY)
            continue;
        if (auto refs = references(targets.get()); !refs.empty())
            label = refs.front();
    }
    return label;
}

std::optional<std::string> attributeOf(GVariant* reply, std::string_view name) {
    std::optional<std::string> value;
    Variant map(g_variant_get_child_value(reply, 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, map.get());
    const gchar* key = nullptr;
    const gchar* text = nullptr;
    while (g_variant_iter_next(&iter, "{&s&s}", &key, &text))
        if (!value && name == key)
            value = text;
    return value;
}

} // namespace kestrio::atspi
