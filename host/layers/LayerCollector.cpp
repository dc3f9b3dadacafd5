#include "LayerCollector.h"

#include <algorithm>
#include <cstring>

#include "ColourConversion.h"
#include "ColourFlats.h"
#include "Settings.h"

namespace host {

namespace {

using ReviewLayer = PluginInfo::ReviewLayer;

const uint32_t kColourClass = KeyFromText("RGBC");

const PluginInfo::Term* TermNamed(const std::vector<PluginInfo::Term>& terms, const std::string& name)
{
    for (const auto& term : terms)
        if (term.name == name)
            return &term;
    return nullptr;
}

// The setting of that name in what the step recorded, else in what it was given, else its
// declared default.
std::optional<DescriptorValue> Setting(const PluginInfo& plugin, const std::string& name,
                                       const Descriptor& played, const std::optional<Descriptor>& recorded)
{
    const PluginInfo::Term* term = TermNamed(plugin.terms, name);
    if (!term)
        return std::nullopt;
    if (recorded)
        if (const DescriptorValue* value = recorded->Find(term->key))
            return *value;
    if (const DescriptorValue* value = played.Find(term->key))
        return *value;
    const Descriptor defaults = settings::DefaultDescriptor(plugin);
    if (const DescriptorValue* value = defaults.Find(term->key))
        return *value;
    return std::nullopt;
}

// A colour object's 16-bit components, as the plug-ins take them: the high byte of each.
bool ColourOf(const PluginInfo& plugin, const std::string& name, const DescriptorValue& value,
              uint8_t (&rgb)[3])
{
    const PluginInfo::Term* term = TermNamed(plugin.terms, name);
    if (!term || value.kind != DescriptorValue::Kind::Object || value.objectClass != kColourClass ||
        !value.object)
        return false;
    const char* components[3] = {"red", "green", "blue"};
    uint8_t out[3] = {};
    for (int c = 0; c < 3; ++c) {
        const PluginInfo::Term* component = TermNamed(term->keys, components[c]);
        const DescriptorValue* v = component ? value.object->Find(component->key) : nullptr;
        if (!v || v->kind != DescriptorValue::Kind::Integer)
            return false;
        out[c] = uint8_t((v->integer >> 8) & 0xFF);
    }
    std::memcpy(rgb, out, sizeof out);
    return true;
}

bool LayerColour(const PluginInfo& plugin, const ReviewLayer& layer, const Descriptor& played,
                 const std::optional<Descriptor>& recorded, uint8_t (&rgb)[3])
{
    if (!layer.colourSetting.empty()) {
        std::optional<DescriptorValue> value = Setting(plugin, layer.colourSetting, played, recorded);
        if (value && ColourOf(plugin, layer.colourSetting, *value, rgb))
            return true;
    }
    if (!layer.hasColour)
        return false;
    std::memcpy(rgb, layer.colour, sizeof rgb);
    return true;
}

bool Wanted(const PluginInfo& plugin, const ReviewLayer& layer, const Descriptor& played,
            const std::optional<Descriptor>& recorded)
{
    if (layer.onlyWhen.empty())
        return true;
    std::optional<DescriptorValue> value = Setting(plugin, layer.onlyWhen, played, recorded);
    return value && value->kind == DescriptorValue::Kind::Boolean && value->boolean;
}

// An RGB colour in the page's mode, as the host's colour services give it to a plug-in and as the
// document then holds it (CMYK as ink). A grey page gets the grey of the colour's luminance, as a
// plug-in drawing that colour on the page through the colour services does.
void ColourInMode(const uint8_t (&rgb)[3], ColourMode mode, uint8_t (&out)[4])
{
    int16 space = plugIncolorServicesRGBSpace;
    switch (mode) {
    case ColourMode::Grey:
        space = plugIncolorServicesGraySpace;
        break;
    case ColourMode::CMYK:
        space = plugIncolorServicesCMYKSpace;
        break;
    case ColourMode::Lab:
        space = plugIncolorServicesLabSpace;
        break;
    case ColourMode::RGB:
        break;
    }
    const int16 in[4] = {rgb[0], rgb[1], rgb[2], 0};
    int16 converted[4] = {in[0], in[1], in[2], 0};
    CColourConverter::Default().Convert(plugIncolorServicesRGBSpace, space, in, converted);
    for (int c = 0; c < 4; ++c) {
        uint8_t v = uint8_t(converted[c] & 0xFF);
        out[c] = mode == ColourMode::CMYK ? uint8_t(255 - v) : v;
    }
}

bool SameColour(const uint8_t* a, const uint8_t* b, int planes)
{
    return std::memcmp(a, b, size_t(planes)) == 0;
}

bool MarksChanges(const PluginInfo& plugin)
{
    return std::any_of(plugin.reviewLayers.begin(), plugin.reviewLayers.end(),
                       [](const ReviewLayer& layer) { return layer.marks == ReviewLayer::Marks::Changed; });
}

} // namespace

CLayerCollector::CLayerCollector(const Document& page) : mInks(page) {}

void CLayerCollector::BeforeStep(const PluginInfo& plugin, const Document& document)
{
    // Steps compare with the inks as they got them: composited on white, if they had transparency.
    if (!mOpaqueInks && document.Planes() != mInks.Planes())
        mOpaqueInks = document;
    // Until a step changes the page, the page before it is the inks.
    if (MarksChanges(plugin) && mChanged)
        mBefore = document;
}

void CLayerCollector::AfterStep(const PluginInfo& plugin, const Descriptor& played,
                                const std::optional<Descriptor>& recorded, const Document& document)
{
    const Document& inks = mOpaqueInks ? *mOpaqueInks : mInks;
    const Document& before = mBefore ? *mBefore : inks;
    const int planes = document.ColourPlanes();
    const int stride = document.Planes();
    const size_t pixels = size_t(document.width) * size_t(document.height);
    for (const ReviewLayer& declared : plugin.reviewLayers) {
        uint8_t rgb[3] = {};
        if (!Wanted(plugin, declared, played, recorded) ||
            !LayerColour(plugin, declared, played, recorded, rgb))
            continue;
        auto existing = std::find_if(mMarks.begin(), mMarks.end(),
                                     [&](const io::MarkLayer& mark) { return mark.name == declared.name; });
        if (declared.marks == ReviewLayer::Marks::Changed) {
            // Every step that marks into this layer adds its changes; the first gives the colour.
            if (existing == mMarks.end()) {
                mMarks.push_back({declared.name, io::CPixelMask(document.width, document.height), {}});
                ColourInMode(rgb, document.mode, mMarks.back().colour);
                existing = mMarks.end() - 1;
            }
            for (size_t i = 0; i < pixels; ++i)
                if (!SameColour(document.pixels.data() + i * stride, before.pixels.data() + i * stride,
                                planes))
                    existing->mask.Set(i);
        } else {
            io::MarkLayer painted{declared.name, io::CPixelMask(document.width, document.height), {}};
            ColourInMode(rgb, document.mode, painted.colour);
            // Painted in the colour by this step: the page as read had another colour there.
            for (size_t i = 0; i < pixels; ++i) {
                if (SameColour(document.pixels.data() + i * stride, painted.colour, planes) &&
                    !SameColour(inks.pixels.data() + i * stride, painted.colour, planes))
                    painted.mask.Set(i);
            }
            if (!painted.mask.Any())
                continue;
            if (existing == mMarks.end())
                mMarks.push_back(std::move(painted));
            else
                *existing = std::move(painted);
        }
    }
    mBefore.reset();
    mChanged = true;
    mFlatsMade = mFlatsMade || !plugin.outputIsInks;
}

bool CLayerCollector::Write(const std::string& path, io::LayeredFormat format, const Document& flats,
                            std::string& error, const io::WriteOptions& options, bool showReview) const
{
    io::LayeredPage page;
    page.inks = &mInks;
    // A grey page under RGB flats: its inks as read, in RGB.
    Document inksInRGB;
    if (mInks.mode != flats.mode && flats.mode == ColourMode::RGB) {
        inksInRGB = mInks;
        GreyToRGB(inksInRGB);
        page.inks = &inksInRGB;
    }
    page.flats = &flats;
    for (const io::MarkLayer& mark : mMarks) {
        if (!mark.mask.Any())
            continue;
        page.marks.push_back(mark);
        page.marks.back().visible = showReview;
    }
    return io::WriteLayeredFile(path, format, page, error, options);
}

} // namespace host
