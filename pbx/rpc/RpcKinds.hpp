#pragma once

// The kinds of the PBX's management RPC whose handlers are not the service-control ones:
// X(kind, RPC, request, reply, call name), in schema order. Names and numbers are what the
// gateway's logs and the server's call objects show.
#define VT_PBX_RPC_KINDS(X) \
    X(142, ServerStatusShow, CommonServer::ServerStatusShowReq, CommonServer::ServerStatusShowRep, "ServerStatusShow") \
    X(139, CreateTenant, CommonServer::CreateTenantReq, CommonServer::ServerRep, "TenantCreate") \
    X(140, DestroyTenant, CommonServer::DestroyTenantReq, CommonServer::ServerRep, "TenantDestroy") \
    X(141, UpdateTenant, pbxserver::UpdateTenantReq, CommonServer::ServerRep, "TenantUpdate") \
    X(108, DomainUpdate, pbxserver::DomainUpdateReq, CommonServer::ServerRep, "DomainUpdate") \
    X(127, TransportsCreate, pbxserver::TransportsCreateReq, CommonServer::ServerRep, "TransportCreate") \
    X(128, TransportsDestroy, pbxserver::TransportsDestroyReq, CommonServer::ServerRep, "TransportDestroy") \
    X(114, ProvidersCreate, pbxserver::ProvidersCreateReq, CommonServer::ServerRep, "ProvierCreate") \
    X(118, ProvidersUpdate, pbxserver::ProvidersUpdateReq, CommonServer::ServerRep, "ProviderUpdate") \
    X(115, ProvidersDestroy, pbxserver::ProvidersDestroyReq, CommonServer::ServerRep, "ProviderDestroy") \
    X(116, ProvidersImport, pbxserver::ProvidersImportReq, CommonServer::ServerRep, "ProviderImport") \
    X(117, ProvidersList, pbxserver::ProvidersListReq, pbxserver::ProvidersListRep, "ProviderList") \
    X(130, CallQueueCreate, pbxserver::CallQueueCreateReq, CommonServer::ServerRep, "CallQueueCreate") \
    X(131, CallQueueUpdate, pbxserver::CallQueueUpdateReq, CommonServer::ServerRep, "CallQueueUpdate") \
    X(132, CallQueueDestroy, pbxserver::CallQueueDestroyReq, CommonServer::ServerRep, "CallQueueDestroy") \
    X(119, RingGroupsCreate, pbxserver::RingGroupsCreateReq, CommonServer::ServerRep, "RingGroupCreate") \
    X(122, RingGroupsUpdate, pbxserver::RingGroupsUpdateReq, CommonServer::ServerRep, "RingGroupUpdate") \
    X(120, RingGroupsDestroy, pbxserver::RingGroupsDestroyReq, CommonServer::ServerRep, "RingGroupDestroy") \
    X(121, RingGroupsImport, pbxserver::RingGroupsImportReq, CommonServer::ServerRep, "RingGroupImport") \
    X(103, CallSessionCreate, pbxserver::CallSessionCreateReq, CommonServer::ServerRep, "CallSessionCreate") \
    X(104, CallSessionDestroy, pbxserver::CallSessionDestroyReq, CommonServer::ServerRep, "CallSessionDestroy") \
    X(105, CallSessionList, pbxserver::CallSessionListReq, pbxserver::CallSessionListRep, "CallSessionList") \
    X(124, SettingUpdate, pbxserver::SettingUpdateReq, CommonServer::ServerRep, "SettingUpdate") \
    X(123, SettingPbxModeIpUpdate, pbxserver::SettingPbxModeIpUpdateReq, CommonServer::ServerRep, "PbxIPModeUpdate") \
    X(107, ConferenceServerRoomList, pbxserver::ConferenceServerRoomListReq, pbxserver::ConferenceServerRoomListRep, "ConferenceRoomList") \
    X(110, MediaServerCreate, pbxserver::MediaServerCreateReq, CommonServer::ServerRep, "MediaServerCreate") \
    X(113, MediaServerUpdate, pbxserver::MediaServerUpdateReq, CommonServer::ServerRep, "MediaServerUpdate") \
    X(112, MediaServerList, pbxserver::MediaServerListReq, pbxserver::MediaServerListRep, "MediaServerList") \
    X(111, MediaServerDestroy, pbxserver::MediaServerDestroyReq, CommonServer::ServerRep, "MediaServerDestroy") \
    X(126, SystemSummaryList, pbxserver::SystemSummaryListReq, pbxserver::SystemSummaryListRep, "SystemSummaryList") \
    X(109, ExtensionList, pbxserver::ExtensionListReq, pbxserver::ExtensionListRep, "ExtensionList") \
    X(136, ExtensionSearch, pbxserver::ExtensionSearchReq, pbxserver::ExtensionSearchRep, "ExensionSearch") \
    X(125, SystemExtensionList, pbxserver::SystemExtensionListReq, pbxserver::SystemExtensionListRep, "SystemExtensionList") \
    X(106, CallQueueList, pbxserver::CallQueueListReq, pbxserver::CallQueueListRep, "CallQueueList") \
    X(129, VirtualReceptionistList, pbxserver::VirtualReceptionistListReq, pbxserver::VirtualReceptionistListRep, "VirtualRecepList") \
    X(138, OutBoundParameterUpdate, pbxserver::OutBoundParameterUpdateReq, CommonServer::ServerRep, "ProviderOutParamUpdate") \
    X(137, InBoundParameterUpdate, pbxserver::InBoundParameterUpdateReq, CommonServer::ServerRep, "ProviderInParamUpdate") \
    X(144, BillingCreate, pbxserver::BillingCreateReq, CommonServer::ServerRep, "BillingCreate") \
    X(145, BillingDestroy, pbxserver::BillingDestroyReq, CommonServer::ServerRep, "BillingDelete") \
    X(146, BillingUpdate, pbxserver::BillingUpdateReq, CommonServer::ServerRep, "BillingUpdate") \
    X(147, BillingImport, pbxserver::BillingImportReq, CommonServer::ServerRep, "BillingImport")
