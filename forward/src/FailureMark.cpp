#include <FailureMark.h>
#include <UpstreamSession.h>
#include <mapping/Mapping.h>

#include <Glacier2/Session.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace IceForward
{

namespace
{

const std::string markStart = "\n[relayed by IceForward: ";
// What unmarked() rewords wherever it stands, and what it makes of it.
const std::string markOpening = "[relayed by IceForward";
const std::string neutralOpening = "[relayed elsewhere by IceForward";

// A failure's fields, visited in the same order to write its mark and to
// read one back. A field at its default (0, false, empty) is left out.
class Fields
{
public:
    virtual ~Fields() = default;

    virtual void number(const std::string& name, int& value) = 0;
    virtual void text(const std::string& name, std::string& value) = 0;
    // What was read back cannot be the field's.
    virtual void bad() {}

    void flag(const std::string& name, bool& value)
    {
        // Read as a byte: a failure made to be read into leaves its flags
        // unset (Ice's constructors with a file and line alone do).
        unsigned char raw;
        std::memcpy(&raw, &value, sizeof(raw));
        int v = raw != 0 ? 1 : 0;
        number(name, v);
        value = v != 0;
    }

    void byte(const std::string& name, Ice::Byte& value)
    {
        int v = value;
        number(name, v);
        value = static_cast<Ice::Byte>(v);
    }

    // As hexadecimal digits, two for each byte.
    void bytes(const std::string& name, Ice::ByteSeq& value)
    {
        std::string hex;
        for(Ice::Byte b : value)
        {
            char digits[3];
            std::snprintf(digits, sizeof(digits), "%02x", b);
            hex += digits;
        }
        text(name, hex);
        if(hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        {
            bad();
            return;
        }
        Ice::ByteSeq read;
        for(std::string::size_type i = 0; i < hex.size(); i += 2)
        {
            read.push_back(static_cast<Ice::Byte>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        value = read;
    }

    void identity(const std::string& name, Ice::Identity& id)
    {
        text(name + ".name", id.name);
        text(name + ".category", id.category);
    }
};

// What the factory knows of one type of failure.
struct Kind
{
    std::function<std::unique_ptr<Ice::Exception>(const char* file, int line)> make;
    std::function<void(Ice::Exception&, Fields&)> fields;
};

template<class E, class Base>
Kind
local(void (*fields)(Base&, Fields&))
{
    return Kind{[](const char* file, int line) { return std::unique_ptr<Ice::Exception>(new E(file, line)); },
                [fields](Ice::Exception& ex, Fields& f) { fields(static_cast<E&>(ex), f); }};
}

template<class E>
Kind
local()
{
    return local<E>(+[](E&, Fields&) {});
}

// A user exception has no source position: it comes over the wire.
template<class E>
Kind
user()
{
    return Kind{[](const char*, int) { return std::unique_ptr<Ice::Exception>(new E); },
                [](Ice::Exception& ex, Fields& f) { f.text("reason", static_cast<E&>(ex).reason); }};
}

void
syscall(Ice::SyscallException& ex, Fields& f)
{
    f.number("error", ex.error);
}

void
file(Ice::FileException& ex, Fields& f)
{
    f.number("error", ex.error);
    f.text("path", ex.path);
}

void
dns(Ice::DNSException& ex, Fields& f)
{
    f.number("error", ex.error);
    f.text("host", ex.host);
}

template<class E>
void
reason(E& ex, Fields& f)
{
    f.text("reason", ex.reason);
}

void
unknown(Ice::UnknownException& ex, Fields& f)
{
    f.text("unknown", ex.unknown);
}

void
requestFailed(Ice::RequestFailedException& ex, Fields& f)
{
    f.identity("id", ex.id);
    f.text("facet", ex.facet);
    f.text("operation", ex.operation);
}

void
registration(Ice::AlreadyRegisteredException& ex, Fields& f)
{
    f.text("kind", ex.kindOfObject);
    f.text("id", ex.id);
}

void
notRegistered(Ice::NotRegisteredException& ex, Fields& f)
{
    f.text("kind", ex.kindOfObject);
    f.text("id", ex.id);
}

template<class E>
void
parsed(E& ex, Fields& f)
{
    f.text("str", ex.str);
}

void
badMagic(Ice::BadMagicException& ex, Fields& f)
{
    f.text("reason", ex.reason);
    f.bytes("badMagic", ex.badMagic);
}

void
noFactory(Ice::NoValueFactoryException& ex, Fields& f)
{
    f.text("reason", ex.reason);
    f.text("type", ex.type);
}

void
unexpectedObject(Ice::UnexpectedObjectException& ex, Fields& f)
{
    f.text("reason", ex.reason);
    f.text("type", ex.type);
    f.text("expectedType", ex.expectedType);
}

template<class E>
void
versions(E& ex, Fields& f)
{
    f.text("reason", ex.reason);
    f.byte("bad.major", ex.bad.major);
    f.byte("bad.minor", ex.bad.minor);
    f.byte("supported.major", ex.supported.major);
    f.byte("supported.minor", ex.supported.minor);
}

// The failures the forwarding can meet on its way to a target or to the
// upstream router: Ice's local exceptions (but Apple's CFNetworkException),
// what the Glacier2 session adds, and the router's own.
const std::map<std::string, Kind>&
kinds()
{
    // Never destroyed: a reply callback may ask while the process exits.
    static const std::map<std::string, Kind>* const known = [] {
        const Kind all[] = {
            local<Ice::SyscallException>(syscall),
            local<Ice::SocketException>(syscall),
            local<Ice::ConnectFailedException>(syscall),
            local<Ice::ConnectionRefusedException>(syscall),
            local<Ice::ConnectionLostException>(syscall),
            local<Ice::FileException>(file),
            local<Ice::DNSException>(dns),
            local<Ice::TimeoutException>(),
            local<Ice::ConnectTimeoutException>(),
            local<Ice::CloseTimeoutException>(),
            local<Ice::ConnectionTimeoutException>(),
            local<Ice::InvocationTimeoutException>(),
            local<Ice::InvocationCanceledException>(),
            local<Ice::CommunicatorDestroyedException>(),
            local<Ice::CollocationOptimizationException>(),
            local<Ice::FixedProxyException>(),
            local<Ice::ConnectionManuallyClosedException>(
                +[](Ice::ConnectionManuallyClosedException& ex, Fields& f) { f.flag("graceful", ex.graceful); }),
            local<Ice::NoEndpointException>(+[](Ice::NoEndpointException& ex, Fields& f) { f.text("proxy", ex.proxy); }),
            local<Ice::ObjectAdapterDeactivatedException>(
                +[](Ice::ObjectAdapterDeactivatedException& ex, Fields& f) { f.text("name", ex.name); }),
            local<Ice::FeatureNotSupportedException>(
                +[](Ice::FeatureNotSupportedException& ex, Fields& f) { f.text("feature", ex.unsupportedFeature); }),
            local<Ice::SecurityException>(reason<Ice::SecurityException>),
            local<Ice::InitializationException>(reason<Ice::InitializationException>),
            local<Ice::PluginInitializationException>(reason<Ice::PluginInitializationException>),
            local<Ice::ProtocolException>(reason<Ice::ProtocolException>),
            local<Ice::CloseConnectionException>(reason<Ice::ProtocolException>),
            local<Ice::ConnectionNotValidatedException>(reason<Ice::ProtocolException>),
            local<Ice::UnknownMessageException>(reason<Ice::ProtocolException>),
            local<Ice::UnknownRequestIdException>(reason<Ice::ProtocolException>),
            local<Ice::UnknownReplyStatusException>(reason<Ice::ProtocolException>),
            local<Ice::IllegalMessageSizeException>(reason<Ice::ProtocolException>),
            local<Ice::CompressionException>(reason<Ice::ProtocolException>),
            local<Ice::DatagramLimitException>(reason<Ice::ProtocolException>),
            local<Ice::MarshalException>(reason<Ice::ProtocolException>),
            local<Ice::ProxyUnmarshalException>(reason<Ice::ProtocolException>),
            local<Ice::UnmarshalOutOfBoundsException>(reason<Ice::ProtocolException>),
            local<Ice::MemoryLimitException>(reason<Ice::ProtocolException>),
            local<Ice::EncapsulationException>(reason<Ice::ProtocolException>),
            local<Ice::UnsupportedProtocolException>(versions<Ice::UnsupportedProtocolException>),
            local<Ice::UnsupportedEncodingException>(versions<Ice::UnsupportedEncodingException>),
            local<Ice::StringConversionException>(reason<Ice::ProtocolException>),
            local<Ice::BadMagicException>(badMagic),
            local<Ice::NoValueFactoryException>(noFactory),
            local<Ice::UnexpectedObjectException>(unexpectedObject),
            local<Ice::AlreadyRegisteredException>(registration),
            local<Ice::NotRegisteredException>(notRegistered),
            local<Ice::TwowayOnlyException>(
                +[](Ice::TwowayOnlyException& ex, Fields& f) { f.text("operation", ex.operation); }),
            local<Ice::IllegalIdentityException>(
                +[](Ice::IllegalIdentityException& ex, Fields& f) { f.identity("id", ex.id); }),
            local<Ice::IllegalServantException>(reason<Ice::IllegalServantException>),
            local<Ice::ObjectAdapterIdInUseException>(
                +[](Ice::ObjectAdapterIdInUseException& ex, Fields& f) { f.text("id", ex.id); }),
            local<Ice::EndpointParseException>(parsed<Ice::EndpointParseException>),
            local<Ice::EndpointSelectionTypeParseException>(parsed<Ice::EndpointSelectionTypeParseException>),
            local<Ice::VersionParseException>(parsed<Ice::VersionParseException>),
            local<Ice::IdentityParseException>(parsed<Ice::IdentityParseException>),
            local<Ice::ProxyParseException>(parsed<Ice::ProxyParseException>),
            local<Ice::VersionMismatchException>(),
            local<Ice::CloneNotImplementedException>(),
            local<Ice::OperationInterruptedException>(),
            local<Ice::ResponseSentException>(),
            local<Ice::UnknownException>(unknown),
            local<Ice::UnknownLocalException>(unknown),
            local<Ice::UnknownUserException>(unknown),
            local<Ice::RequestFailedException>(requestFailed),
            local<Ice::ObjectNotExistException>(requestFailed),
            local<Ice::FacetNotExistException>(requestFailed),
            local<Ice::OperationNotExistException>(requestFailed),
            local<UpstreamSessionException>(reason<UpstreamSessionException>),
            user<Glacier2::PermissionDeniedException>(),
            user<Glacier2::CannotCreateSessionException>(),
        };
        std::map<std::string, Kind>* byId = new std::map<std::string, Kind>;
        for(const Kind& kind : all)
        {
            byId->insert(std::make_pair(kind.make(nullptr, 0)->ice_id(), kind));
        }
        return byId;
    }();
    return *known;
}

// The mark names a type as Ice prints it, without the leading "::".
std::string
typeName(const std::string& id)
{
    return id.compare(0, 2, "::") == 0 ? id.substr(2) : id;
}

// An exception keeps its source file as a bare pointer, so a rebuilt one
// needs the name kept for good: one copy of each (Ice's own files, the few
// that raise what the router relays).
const char*
sourceFile(const std::string& name)
{
    static std::mutex* const mutex = new std::mutex;
    static std::set<std::string>* const names = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    return names->insert(name).first->c_str();
}

std::string
quoted(const std::string& value)
{
    std::string out = "\"";
    for(char c : value)
    {
        switch(c)
        {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default:
            if(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            {
                char hex[5];
                std::snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned char>(c));
                out += hex;
            }
            else
            {
                out += c;
            }
        }
    }
    return out + "\"";
}

class MarkWriter : public Fields
{
public:
    explicit MarkWriter(const std::string& text) : _text(text) {}

    void number(const std::string& name, int& value) override
    {
        if(value != 0)
        {
            _mark << ' ' << name << '=' << value;
        }
    }

    void text(const std::string& name, std::string& value) override
    {
        if(value.empty())
        {
            return;
        }
        const std::string::size_type at = _text.find(value);
        if(at != std::string::npos)
        {
            _mark << ' ' << name << '@' << at << '+' << value.size();
        }
        else
        {
            _mark << ' ' << name << '=' << quoted(value);
        }
    }

    std::string str() const { return _mark.str(); }

private:
    const std::string& _text;
    std::ostringstream _mark;
};

// Reads back what MarkWriter wrote; ok() is false if anything in the mark
// was not well formed or not asked for.
class MarkReader : public Fields
{
public:
    MarkReader(const std::string& text, const std::string& fields) : _text(text), _ok(true) { parse(fields); }

    void number(const std::string& name, int& value) override
    {
        std::map<std::string, std::string>::iterator p = _numbers.find(name);
        if(p == _numbers.end())
        {
            return;
        }
        std::istringstream is(p->second);
        _ok = _ok && (is >> value) && is.eof();
        _numbers.erase(p);
    }

    void text(const std::string& name, std::string& value) override
    {
        std::map<std::string, std::string>::iterator p = _texts.find(name);
        if(p == _texts.end())
        {
            return;
        }
        value = p->second;
        _texts.erase(p);
    }

    void bad() override { _ok = false; }

    bool ok() const { return _ok && _numbers.empty() && _texts.empty(); }

private:
    void parse(const std::string& fields)
    {
        std::string::size_type i = 0;
        while(_ok && i < fields.size())
        {
            if(fields[i++] != ' ')
            {
                _ok = false;
                return;
            }
            const std::string::size_type sign = fields.find_first_of("=@", i);
            if(sign == std::string::npos || sign == i)
            {
                _ok = false;
                return;
            }
            const std::string name = fields.substr(i, sign - i);
            i = sign + 1;
            if(fields[sign] == '@')
            {
                _ok = reference(fields, i, name);
            }
            else if(i < fields.size() && fields[i] == '"')
            {
                _ok = quotedValue(fields, i, name);
            }
            else
            {
                const std::string::size_type end = std::min(fields.find(' ', i), fields.size());
                _ok = _numbers.insert(std::make_pair(name, fields.substr(i, end - i))).second;
                i = end;
            }
        }
    }

    bool reference(const std::string& fields, std::string::size_type& i, const std::string& name)
    {
        const std::string::size_type end = std::min(fields.find(' ', i), fields.size());
        std::istringstream is(fields.substr(i, end - i));
        unsigned long at = 0;
        unsigned long size = 0;
        char plus = 0;
        i = end;
        if(!(is >> at >> plus >> size) || plus != '+' || !is.eof() || at > _text.size() || size > _text.size() - at)
        {
            return false;
        }
        return _texts.insert(std::make_pair(name, _text.substr(at, size))).second;
    }

    bool quotedValue(const std::string& fields, std::string::size_type& i, const std::string& name)
    {
        std::string value;
        for(++i; i < fields.size(); ++i)
        {
            char c = fields[i];
            if(c == '"')
            {
                ++i;
                return _texts.insert(std::make_pair(name, value)).second;
            }
            if(c == '\\')
            {
                if(++i == fields.size())
                {
                    return false;
                }
                c = fields[i];
                if(c == 'n')
                {
                    c = '\n';
                }
                else if(c == 'x')
                {
                    unsigned int code = 0;
                    if(i + 2 >= fields.size() || std::sscanf(fields.substr(i + 1, 2).c_str(), "%2x", &code) != 1)
                    {
                        return false;
                    }
                    c = static_cast<char>(code);
                    i += 2;
                }
                else if(c != '\\' && c != '"')
                {
                    return false;
                }
            }
            value += c;
        }
        return false;
    }

    const std::string& _text;
    std::map<std::string, std::string> _numbers;
    std::map<std::string, std::string> _texts;
    bool _ok;
};

}

std::string
marked(const std::string& text, const Ice::Exception& original)
{
    MarkWriter writer(text);
    if(original.ice_file())
    {
        std::string name = original.ice_file();
        writer.text("file", name);
        int line = original.ice_line();
        writer.number("line", line);
    }
    const std::map<std::string, Kind>::const_iterator kind = kinds().find(original.ice_id());
    if(kind != kinds().end())
    {
        // The fields are only read: the writer takes them as the reader sets them.
        std::unique_ptr<Ice::Exception> copy = cloneOf(original);
        kind->second.fields(*copy, writer);
    }
    return text + markStart + typeName(original.ice_id()) + writer.str() + "]";
}

std::string
unmarked(const std::string& text)
{
    std::string out = text;
    for(std::string::size_type at = out.find(markOpening); at != std::string::npos;
        at = out.find(markOpening, at + neutralOpening.size()))
    {
        out.replace(at, markOpening.size(), neutralOpening);
    }
    return out;
}

std::unique_ptr<Ice::Exception>
originalOf(const Ice::Exception& ex)
{
    const Ice::UnknownLocalException* relayed = dynamic_cast<const Ice::UnknownLocalException*>(&ex);
    if(!relayed)
    {
        return nullptr;
    }
    const std::string& whole = relayed->unknown;
    const std::string::size_type start = whole.rfind(markStart);
    if(start == std::string::npos || whole.back() != ']')
    {
        return nullptr;
    }
    const std::string text = whole.substr(0, start);
    const std::string mark = whole.substr(start + markStart.size(), whole.size() - start - markStart.size() - 1);
    if(mark.find('\n') != std::string::npos)
    {
        return nullptr;
    }
    const std::string::size_type typeEnd = std::min(mark.find(' '), mark.size());
    const std::map<std::string, Kind>::const_iterator kind = kinds().find("::" + mark.substr(0, typeEnd));
    if(kind == kinds().end())
    {
        return nullptr;
    }
    MarkReader reader(text, mark.substr(typeEnd));
    std::string file;
    int line = 0;
    reader.text("file", file);
    reader.number("line", line);
    std::unique_ptr<Ice::Exception> original = kind->second.make(file.empty() ? nullptr : sourceFile(file), line);
    kind->second.fields(*original, reader);
    return reader.ok() ? std::move(original) : nullptr;
}

}
