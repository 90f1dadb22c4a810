// What a device media upload plays and sends its file as, by kind and the
// device's protocol, the upload part of its session, and its key.

#include "business/transfer/upload_media_formats.h"

#include <gtest/gtest.h>

namespace {

using namespace kbusiness::transfer;

// The format depends on the kind and, for kind 3, on the protocol too: 6 on 1.5 but 0 on 2.0.
// Kinds with no format of their own (0, 7, -1) give 0.
TEST(UploadMediaFormats, FormatAndOutputKindFollowKindAndProtocol) {
    struct Case {
        int32_t kind;
        const char* version;
        int32_t format, outputKind;
    } cases[] = {
        {2, "1.5", 3, 3}, {2, "2.0", 3, 2}, {2, "0.9", 3, 3}, {1, "1.0", 3, 3}, {5, "2.1", 3, 2},
        {3, "2.0", 0, 2}, {3, "1.5", 6, 6}, {4, "0.9", 6, 6}, {6, "1.5", 5, 5}, {6, "2.0", 5, 2},
        {0, "1.5", 0, 0}, {7, "1.5", 0, 0}, {-1, "2.0", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " on " + c.version);
        const int32_t generation = uploadGeneration(c.version);
        const int32_t format = uploadFormatFor(c.kind, generation);
        EXPECT_EQ(format, c.format);
        // On the 2.x versions the output kind is 2 whatever the format; on older ones it equals
        // the format, so kind 6 gives 5 on 1.5 and 2 on 2.0.
        EXPECT_EQ(uploadOutputKind(format, generation), c.outputKind);
    }
}

TEST(UploadMediaFormats, NamesOfAFacePictureGoOnlyWithTypes4) {
    for (int32_t types : {4, 0, 1, 2, 5}) {
        SCOPED_TRACE(types);
        UploadDevMediaParams p;
        p.kind = 3;
        p.uploadId = -1;
        p.types = types;
        p.length = 12;
        p.md5 = "m";
        p.name = "n";
        p.newId = "new";
        p.concernedId = "concerned";
        p.alias = "alias";
        // A new session for each round: 4 runs first, and its names would otherwise still be there
        // when the later types expect empty ones.
        kmedia::transport::SessionParam session;
        fillUploadSession(p, session);
        EXPECT_EQ(session.sessionType, 7);
        EXPECT_EQ(session.uploadTarget, 3);
        EXPECT_EQ(session.uploadId, -1);
        EXPECT_EQ(session.uploadSubType, types);
        EXPECT_EQ(session.musicLength, 12);
        EXPECT_EQ(session.md5, "m");
        EXPECT_EQ(session.name, "n");
        const bool named = types == 4;
        EXPECT_EQ(session.newId, named ? "new" : "");
        EXPECT_EQ(session.concernedId, named ? "concerned" : "");
        EXPECT_EQ(session.alias, named ? "alias" : "");
    }
}

TEST(UploadMediaFormats, KeyJoinsTheFieldsAndGroupsByDevice) {
    UploadDevMediaRequest r;
    r.remoteAccess = 1;  // not part of the key
    r.channel = 1;
    r.deviceId = "DEV";
    r.kind = 2;
    r.uploadId = -1;
    r.length = -1;
    r.filePath = "/s/customize_audio_1.alaw";
    // Fields are joined by "-", so "2--1" is kind 2 followed by a -1, and empty strings keep their
    // separators, which makes the run of dashes before the path.
    EXPECT_EQ(r.key(), "1--1-DEV-2--1-0--1-0-0------/s/customize_audio_1.alaw");
    // The group is the device id alone, so requests for different files of one device share it.
    EXPECT_EQ(r.groupKey(), "DEV");
}

}  // namespace
