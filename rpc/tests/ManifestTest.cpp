#include "rpc/proto/callqueueserver.grpc.pb.h"
#include "VtTestPaths.hpp"
#include "rpc/proto/common.pb.h"
#include "rpc/proto/conferenceserver.grpc.pb.h"
#include "rpc/proto/mediaserver.grpc.pb.h"
#include "rpc/proto/mohserver.grpc.pb.h"
#include "rpc/proto/pbxserver.grpc.pb.h"
#include "rpc/proto/scheduler.grpc.pb.h"
#include "rpc/proto/virtualreceptionistserver.grpc.pb.h"
#include "rpc/proto/voicemail.grpc.pb.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The contract of every schema, written out in tests/data/rpc-manifest.txt:
// per file its package and imports, per service each method with its request,
// reply and streaming kind, per message each field with number, name, label
// and type. The test walks the descriptors the generated code registered and
// compares them with that table, section by section.

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

void describeMessage(const Descriptor* message, std::ostringstream& out)
{
    out << "message " << message->full_name() << '\n';
    for (int i = 0; i < message->field_count(); ++i) {
        const FieldDescriptor* field = message->field(i);
        out << "  " << field->number() << ' ' << field->name();
        if (field->is_repeated())
            out << " repeated";
        if (field->is_packed())
            out << " packed";
        if (field->has_presence() && field->message_type() == nullptr)
            out << " optional";
        out << ' ';
        if (field->message_type() != nullptr)
            out << field->message_type()->full_name();
        else
            out << field->type_name();
        out << '\n';
    }
    for (int i = 0; i < message->nested_type_count(); ++i)
        describeMessage(message->nested_type(i), out);
}

std::string describeFile(const FileDescriptor* file)
{
    std::ostringstream out;
    out << "file " << file->name() << " package " << file->package() << " syntax "
        << FileDescriptor::SyntaxName(file->syntax()) << '\n';
    for (int i = 0; i < file->dependency_count(); ++i)
        out << "import " << file->dependency(i)->name() << '\n';
    out << "enums " << file->enum_type_count() << '\n';
    for (int i = 0; i < file->message_type_count(); ++i)
        describeMessage(file->message_type(i), out);
    for (int s = 0; s < file->service_count(); ++s) {
        const auto* service = file->service(s);
        out << "service " << service->full_name() << '\n';
        for (int m = 0; m < service->method_count(); ++m) {
            const auto* method = service->method(m);
            const char* kind = method->client_streaming()
                                   ? (method->server_streaming() ? "bidi" : "client-stream")
                                   : (method->server_streaming() ? "server-stream" : "unary");
            out << "  rpc " << method->name() << ' ' << method->input_type()->full_name() << ' '
                << method->output_type()->full_name() << ' ' << kind << '\n';
        }
    }
    return out.str();
}

/// Sections of the manifest file, keyed by schema file name.
std::map<std::string, std::string> loadManifest()
{
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/rpc/tests/data/rpc-manifest.txt");
    std::map<std::string, std::string> sections;
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("file ", 0) == 0) {
            current = line.substr(5, line.find(' ', 5) - 5);
        }
        sections[current] += line + '\n';
    }
    return sections;
}

struct Schema {
    const char* file;
    int messages; ///< top-level messages
    int nested;   ///< item messages nested in them
    int methods;
    const Descriptor* (*anchor)(); ///< a message of the file; calling it links the file's code in
};

std::ostream& operator<<(std::ostream& os, const Schema& s) { return os << s.file; }

const Schema kSchemas[] = {
    {"common.proto", 14, 0, 0, &Vantrel::CommonServer::ServerRep::descriptor},
    {"mediaserver.proto", 17, 1, 15, &Vantrel::mediaserver::KeepAliveRequest::descriptor},
    {"pbxserver.proto", 49, 12, 46, &Vantrel::pbxserver::ConnectSuccessReq::descriptor},
    {"conferenceserver.proto", 14, 0, 22, &Vantrel::conferenceserver::SyncAllInfoReq::descriptor},
    {"callqueueserver.proto", 7, 1, 14, &Vantrel::callqueueserver::SyncAllInfoReq::descriptor},
    {"mohserver.proto", 5, 2, 12, &Vantrel::mohserver::SyncAllInfoReq::descriptor},
    {"voicemail.proto", 9, 0, 13, &Vantrel::voicemail::UploadFileReq::descriptor},
    {"scheduler.proto", 11, 0, 8, &Vantrel::scheduler::StatusReq::descriptor},
    {"virtualreceptionistserver.proto", 9, 1, 18, &Vantrel::virtualreceptionistserver::SyncAllInfoReq::descriptor},
};

class Manifest : public ::testing::TestWithParam<Schema> {};

TEST_P(Manifest, generatedDescriptorsMatchTheContract)
{
    const auto& schema = GetParam();
    const FileDescriptor* file = schema.anchor()->file();
    ASSERT_EQ(file->name(), schema.file);
    EXPECT_EQ(file->message_type_count(), schema.messages);
    int nested = 0;
    for (int i = 0; i < file->message_type_count(); ++i)
        nested += file->message_type(i)->nested_type_count();
    EXPECT_EQ(nested, schema.nested);
    const int methods = file->service_count() == 0 ? 0 : file->service(0)->method_count();
    EXPECT_EQ(methods, schema.methods);
    EXPECT_LE(file->service_count(), 1);

    const auto manifest = loadManifest();
    const auto expected = manifest.find(schema.file);
    ASSERT_NE(expected, manifest.end()) << "no section for " << schema.file;
    EXPECT_EQ(describeFile(file), expected->second);
}

INSTANTIATE_TEST_SUITE_P(RpcSchemas, Manifest, ::testing::ValuesIn(kSchemas), [](const auto& info) {
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
});

TEST(RpcMethodPaths, followPackageServiceAndName)
{
    struct Row {
        const char* path;
        const char* service;
        const char* method;
    };
    const Row rows[] = {
        {"/Vantrel.pbxserver.PBXServerRPC/ConnectSuccess", "Vantrel.pbxserver.PBXServerRPC", "ConnectSuccess"},
        {"/Vantrel.mediaserver.MediaServerRPC/KeepAlive", "Vantrel.mediaserver.MediaServerRPC", "KeepAlive"},
        {"/Vantrel.mohserver.MOHServerRPC/ServerCreates", "Vantrel.mohserver.MOHServerRPC", "ServerCreates"},
        {"/Vantrel.conferenceserver.ConferenceServerRPC/ServerRoomParticipantsUpate",
         "Vantrel.conferenceserver.ConferenceServerRPC", "ServerRoomParticipantsUpate"},
        {"/Vantrel.callqueueserver.CallQueueServerRPC/ServerWaitList",
         "Vantrel.callqueueserver.CallQueueServerRPC", "ServerWaitList"},
        {"/Vantrel.voicemail.VoiceMailRPC/UploadFile", "Vantrel.voicemail.VoiceMailRPC", "UploadFile"},
        {"/Vantrel.scheduler.SchedulerRPC/Status", "Vantrel.scheduler.SchedulerRPC", "Status"},
        {"/Vantrel.virtualreceptionistserver.VirtualReceptionistServerRPC/ServerURLActionList",
         "Vantrel.virtualreceptionistserver.VirtualReceptionistServerRPC", "ServerURLActionList"},
    };
    for (const auto& schema : kSchemas)
        (void)schema.anchor();
    for (const auto& row : rows) {
        const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(row.service);
        ASSERT_NE(service, nullptr) << row.service;
        const auto* method = service->FindMethodByName(row.method);
        ASSERT_NE(method, nullptr) << row.method;
        EXPECT_EQ("/" + service->full_name() + "/" + method->name(), row.path);
    }
}

} // namespace
