#include "Layers.h"

#include <cstring>
#include <filesystem>

#include "ColourConversion.h"
#include "ColourFlats.h"
#include "Formats.h"
#include "Settings.h"

namespace filterhost {

namespace fs = std::filesystem;
using host::io::LayeredFormat;

namespace {

const uint32_t kColourClass = host::KeyFromText("RGBC");
constexpr uint8_t kDefaultReviewColour[3] = {0xFF, 0x00, 0xFF};

bool IsPlugin(const host::PluginInfo& plugin, const char* bundleName)
{
    return SameName(plugin.bundleName, bundleName);
}

const host::PluginInfo::Term* TermNamed(const std::vector<host::PluginInfo::Term>& terms, const char* name)
{
    for (const auto& term : terms)
        if (term.name == name)
            return &term;
    return nullptr;
}

// The setting of that name in what the step recorded, else in what it was given.
const host::DescriptorValue* Setting(const host::PluginInfo& plugin, const char* name,
                                     const host::Descriptor& played,
                                     const std::optional<host::Descriptor>& recorded,
                                     const host::PluginInfo::Term** term = nullptr)
{
    const host::PluginInfo::Term* found = TermNamed(plugin.terms, name);
    if (term)
        *term = found;
    if (!found)
        return nullptr;
    if (recorded)
        if (const host::DescriptorValue* value = recorded->Find(found->key))
            return value;
    return played.Find(found->key);
}

bool BooleanSetting(const host::PluginInfo& plugin, const char* name, const host::Descriptor& played,
                    const std::optional<host::Descriptor>& recorded)
{
    const host::DescriptorValue* value = Setting(plugin, name, played, recorded);
    return value && value->kind == host::DescriptorValue::Kind::Boolean && value->boolean;
}

// A colour object's 16-bit components, as the plug-ins take them: the high byte of each.
bool ColourSetting(const host::PluginInfo& plugin, const char* name, const host::Descriptor& played,
                   const std::optional<host::Descriptor>& recorded, uint8_t (&rgb)[3])
{
    const host::PluginInfo::Term* term = nullptr;
    const host::DescriptorValue* value = Setting(plugin, name, played, recorded, &term);
    if (!value || value->kind != host::DescriptorValue::Kind::Object || value->objectClass != kColourClass ||
        !value->object)
        return false;
    const char* components[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; ++c) {
        const host::PluginInfo::Term* component = TermNamed(term->keys, components[c]);
        const host::DescriptorValue* v = component ? value->object->Find(component->key) : nullptr;
        if (!v || v->kind != host::DescriptorValue::Kind::Integer)
            return false;
        rgb[c] = uint8_t((v->integer >> 8) & 0xFF);
    }
    return true;
}

// An RGB colour in the page's mode, as the host's colour services give it to a plug-in and as
// the document then holds it (CMYK as ink).
void ColourInMode(const uint8_t (&rgb)[3], host::ColourMode mode, uint8_t (&out)[4])
{
    int16 space = plugIncolorServicesRGBSpace;
    switch (mode) {
    case host::ColourMode::Grey:
        space = plugIncolorServicesGraySpace;
        break;
    case host::ColourMode::CMYK:
        space = plugIncolorServicesCMYKSpace;
        break;
    case host::ColourMode::Lab:
        space = plugIncolorServicesLabSpace;
        break;
    case host::ColourMode::RGB:
        break;
    }
    const int16 in[4] = {rgb[0], rgb[1], rgb[2], 0};
    int16 converted[4] = {in[0], in[1], in[2], 0};
    host::CColourConverter::Default().Convert(plugIncolorServicesRGBSpace, space, in, converted);
    for (int c = 0; c < 4; ++c) {
        uint8_t v = uint8_t(converted[c] & 0xFF);
        out[c] = mode == host::ColourMode::CMYK ? uint8_t(255 - v) : v;
    }
}

bool SameColour(const uint8_t* a, const uint8_t* b, int planes)
{
    return std::memcmp(a, b, size_t(planes)) == 0;
}

} // namespace

bool ParseLayersFormat(const std::string& text, LayeredFormat& format)
{
    return host::io::LayeredFormatForWord(text, format);
}

bool LayeredFormatOfOutput(const std::string& output, LayeredFormat requested, LayeredFormat& format,
                           std::string& error)
{
    LayeredFormat named = host::io::LayeredFormatForPath(output);
    if (named == LayeredFormat::Tiff && requested == LayeredFormat::None) {
        format = LayeredFormat::None; // a flat TIFF
        return true;
    }
    if (requested != LayeredFormat::None && named != requested) {
        error = "-o " + output + ": --layers asks for " + host::io::NameOf(requested) +
                ", so the output's name must end in " + host::io::ExtensionOf(requested) +
                (named == LayeredFormat::None ? " (PNG holds no layers)" : "");
        return false;
    }
    format = named;
    return true;
}

std::string LayeredOutputPath(const std::string& outDir, const std::string& input, LayeredFormat format)
{
    fs::path name = fs::path(input).filename();
    name.replace_extension(host::io::ExtensionOf(format));
    return (fs::path(outDir) / name).string();
}

CLayerCollector::CLayerCollector(const host::Document& page) : mInks(page) {}

void CLayerCollector::BeforeStep(const host::PluginInfo& plugin, const host::Document& document)
{
    // Steps compare with the inks as they got them: composited on white, if they had transparency.
    if (!mOpaqueInks && document.Planes() != mInks.Planes())
        mOpaqueInks = document;
    // Until a step changes the page, the page before it is the inks.
    if (IsPlugin(plugin, "GapCloser") && mChanged)
        mBefore = document;
}

void CLayerCollector::AfterStep(const host::PluginInfo& plugin, const host::Descriptor& played,
                                const std::optional<host::Descriptor>& recorded,
                                const host::Document& document)
{
    const host::Document& inks = mOpaqueInks ? *mOpaqueInks : mInks;
    const int planes = document.ColourPlanes();
    const size_t pixels = size_t(document.width) * size_t(document.height);
    if (IsPlugin(plugin, "GapCloser")) {
        const host::Document& before = mBefore ? *mBefore : inks;
        if (!mClosures) {
            mClosures =
                host::io::MarkLayer{"Closures", host::io::CPixelMask(document.width, document.height), {}};
            uint8_t rgb[3] = {kDefaultReviewColour[0], kDefaultReviewColour[1], kDefaultReviewColour[2]};
            ColourSetting(plugin, "reviewColor", played, recorded, rgb);
            ColourInMode(rgb, document.mode, mClosures->colour);
        }
        const int stride = document.Planes();
        for (size_t i = 0; i < pixels; ++i) {
            if (!SameColour(document.pixels.data() + i * stride, before.pixels.data() + i * stride, planes))
                mClosures->mask.Set(i);
        }
        mBefore.reset();
    }
    if (IsPlugin(plugin, "Quiltor") && BooleanSetting(plugin, "flagAreas", played, recorded)) {
        uint8_t rgb[3] = {};
        if (ColourSetting(plugin, "flagColor", played, recorded, rgb)) {
            host::io::MarkLayer flagged{"Flagged", host::io::CPixelMask(document.width, document.height), {}};
            ColourInMode(rgb, document.mode, flagged.colour);
            // Painted in the flag colour by this step: the page as read had another colour there.
            const int stride = document.Planes();
            for (size_t i = 0; i < pixels; ++i) {
                if (SameColour(document.pixels.data() + i * stride, flagged.colour, planes) &&
                    !SameColour(inks.pixels.data() + i * stride, flagged.colour, planes))
                    flagged.mask.Set(i);
            }
            if (flagged.mask.Any())
                mFlagged = std::move(flagged);
        }
    }
    mChanged = true;
}

bool CLayerCollector::Write(const std::string& path, LayeredFormat format, const host::Document& flats,
                            std::string& error, const host::io::WriteOptions& options) const
{
    host::io::LayeredPage page;
    page.inks = &mInks;
    // A grey page under RGB flats: its inks as read, in RGB.
    host::Document inksInRGB;
    if (mInks.mode != flats.mode && flats.mode == host::ColourMode::RGB) {
        inksInRGB = mInks;
        host::GreyToRGB(inksInRGB);
        page.inks = &inksInRGB;
    }
    page.flats = &flats;
    if (mClosures)
        page.marks.push_back(*mClosures);
    if (mFlagged)
        page.marks.push_back(*mFlagged);
    return host::io::WriteLayeredFile(path, format, page, error, options);
}

} // namespace filterhost
