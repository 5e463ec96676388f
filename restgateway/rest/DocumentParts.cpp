#include "restgateway/rest/DocumentParts.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "restgateway/RestReply.hpp"

namespace Vantrel::DocumentParts {

bool findPart(const SessionPtr& session, const rapidjson::Value& body, const char* name,
              const rapidjson::Value*& part)
{
    part = nullptr;
    if (!hasJsonMember(body, name))
        return true;
    const rapidjson::Value& value = body[name];
    if (!value.IsObject()) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    part = &value;
    return true;
}

bool storePassword(const SessionPtr& session, std::string& text)
{
    if (text.empty())
        return true;
    if (text.size() > kMaxStoredPassword) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    std::string stored;
    if (encryptPassword(text, stored) != PasswordCipherResult::Ok) {
        refuse(session, RestError::InternalError);
        return false;
    }
    text = std::move(stored);
    return true;
}

} // namespace Vantrel::DocumentParts
