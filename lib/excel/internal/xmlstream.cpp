#include "lib/excel/internal/xmlstream.h"

#include <expat.h>

#include <algorithm>
#include <string>

namespace lib::excel::internal {

namespace errors = lib::log::errors;

const char* Attribute(const char** attributes, std::string_view name) {
    for (const char** a = attributes; a && *a; a += 2) {
        if (name == a[0]) return a[1];
    }
    return nullptr;
}

struct XMLStream::Impl {
    XMLHandler& handler;
    XML_Parser parser = nullptr;
    std::size_t depth = 0;
    errors::Error stopped;

    void stop(errors::Error err) {
        if (!err || stopped) return;
        stopped = std::move(err);
        XML_StopParser(parser, XML_FALSE);
    }
    static Impl& of(void* data) { return *static_cast<Impl*>(data); }

    static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
        Impl& s = of(data);
        if (s.stopped) return;
        if (++s.depth > kMaxDepth)
            return s.stop(errors::New("elements nested more than " + std::to_string(kMaxDepth) + " deep"));
        s.stop(s.handler.Start(name, attributes));
    }
    static void end(void* data, const XML_Char* name) {
        Impl& s = of(data);
        if (s.stopped) return;
        --s.depth;
        s.stop(s.handler.End(name));
    }
    static void text(void* data, const XML_Char* text, int length) {
        Impl& s = of(data);
        if (s.stopped) return;
        s.stop(s.handler.Text(std::string_view(text, static_cast<std::size_t>(length))));
    }
    static void doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        of(data).stop(errors::New("a document type declaration is not allowed"));
    }
};

XMLStream::XMLStream(XMLHandler& handler)
    : impl_(new Impl{.handler = handler, .parser = nullptr, .depth = 0, .stopped = {}}) {
    impl_->parser = XML_ParserCreate("UTF-8");
    if (!impl_->parser) return;
    XML_SetUserData(impl_->parser, impl_.get());
    XML_SetElementHandler(impl_->parser, Impl::start, Impl::end);
    XML_SetCharacterDataHandler(impl_->parser, Impl::text);
    XML_SetStartDoctypeDeclHandler(impl_->parser, Impl::doctype);
}

XMLStream::~XMLStream() {
    if (impl_->parser) XML_ParserFree(impl_->parser);
}

errors::Error XMLStream::Feed(std::string_view bytes, bool last, std::string_view part) {
    if (!impl_->parser) return errors::New(std::string(part) + ": out of memory");
    do {
        const std::size_t n = std::min<std::size_t>(bytes.size(), std::size_t(1) << 30);
        const bool final = last && n == bytes.size();
        if (XML_Parse(impl_->parser, bytes.data(), int(n), final ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            if (impl_->stopped) return impl_->stopped;
            return errors::New(std::string(part) + ": " + XML_ErrorString(XML_GetErrorCode(impl_->parser)) +
                               " at line " + std::to_string(XML_GetCurrentLineNumber(impl_->parser)));
        }
        bytes.remove_prefix(n);
    } while (!bytes.empty());
    return {};
}

}  // namespace lib::excel::internal
