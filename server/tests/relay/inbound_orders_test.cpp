// Orders as the other side receives them: a new order with its batch note,
// status changes, receipts, deletions and files, each found among the
// sender's requests only, and partner files checked like uploads.
#include <gtest/gtest.h>

#include <string>

#include "core/util/time.hpp"
#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "relay/inbound.hpp"
#include "relay/relay_org.hpp"

namespace veltrano::relay_test {
namespace {

using namespace veltrano::relay;
using Kind = InboundOutcome::Kind;

// The practice is the receiving end throughout. Both care services are registered with it, so a
// refusal of fremd comes from who owns the record and not from an unknown sender.
class InboundOrders : public ::testing::Test {
protected:
    TestOrg praxis{"Praxis Dr. Weber", "praxis"};
    TestOrg pflege{"Pflegedienst Sonnenschein", "service_provider"};
    TestOrg fremd{"Pflege Fremd", "service_provider"};
    // Members are initialised in the order they are declared: the three organisations must stand
    // above the ids, because add_partner works on praxis and on the partner handed to it.
    std::string pflege_id = praxis.add_partner(pflege);
    std::string fremd_id = praxis.add_partner(fremd);

    InboundOutcome send(TestOrg& from, const RelayEnvelope& envelope) {
        return deliver(from, praxis, envelope);
    }
    // Every order built here goes into batch b-1 unless the test changes batch_id, so a test about
    // batch notes has to give its second order another batch.
    static RequestNew new_order(const std::string& id, const std::string& ref) {
        RequestNew e{};
        e.message_id = id;
        e.remote_ref = ref;
        e.created_by_email = "team@pflege.example";
        e.patient_first_name = "Erika";
        e.patient_last_name = "Muster";
        e.patient_dob = "1940-02-03";
        e.request_type = "prescription";
        e.urgency = fachdb::RequestUrgency::as_read("");
        e.batch_id = "b-1";
        return e;
    }
    // One word per request, in the order the rows were inserted. A NULL in a joined column would
    // make the whole word NULL, and group_concat would leave that request out.
    std::string requests() {
        return scalar(praxis, "SELECT group_concat(partner_id || ':' || remote_ref || ':' || status || ':' || "
                              "direction || ':' || urgency, ' ') FROM (SELECT * FROM requests ORDER BY rowid)");
    }
};

TEST_F(InboundOrders, NewOrdersKeepTheSendersReferenceAndANoteWithWords) {
    RequestNew first = new_order("m-1", "ref-a");
    first.batch_general_note = "  Bitte bis Freitag ";
    EXPECT_EQ(send(pflege, first).kind, Kind::Processed);
    RequestNew blank = new_order("m-2", "ref-b");
    // A batch of its own, so that the blank note is judged by itself and not as a second note for
    // b-1.
    blank.batch_id = "b-2";
    blank.batch_general_note = "   ";
    EXPECT_EQ(send(pflege, blank).kind, Kind::Processed);
    EXPECT_EQ(requests(), pflege_id + ":ref-a:received:incoming:normal " + pflege_id + ":ref-b:received:incoming:normal");
    // The note is stored with its outer spaces: they are ignored in deciding whether it has words,
    // but not cut off. The blank note of b-2 adds nothing to the list.
    EXPECT_EQ(scalar(praxis, "SELECT group_concat(id || '=' || general_note || '=' || created_by) FROM request_batches"),
              "b-1=  Bitte bis Freitag =team@pflege.example");

    RequestNew wrong = new_order("m-3", "ref-c");
    // as_read lets a value outside the known set into the envelope, so the refusal has to come
    // from the receiving side. The count below stays at the two orders accepted before.
    wrong.request_type = fachdb::RequestType::as_read("zuzahlungsbefreiung");
    const auto refused = send(pflege, wrong);
    EXPECT_EQ(refused.kind, Kind::Rejected);
    EXPECT_EQ(refused.text, "Unbekannter Wert für „request_type“: „zuzahlungsbefreiung“ — verworfen");
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM requests"), "2");
}

TEST_F(InboundOrders, FollowUpsTouchTheSendersRequestsOnly) {
    ASSERT_EQ(send(pflege, new_order("m-1", "ref-a")).kind, Kind::Processed);
    const std::string foreign = "Datensatz ref-a gehört nicht zum Absender — verworfen";
    // The reference decides first: s-2 carries "zz", which is no hex, yet it is deferred for the
    // unknown ref-x and its bytes are not complained about. A status change for an unknown
    // reference is rejected at once, while a confirmation or a file waits for the order to arrive.
    struct Case {
        TestOrg* from;
        RelayEnvelope envelope;
        Kind kind;
        std::string text;
    } cases[] = {
        {&fremd, StatusChange{"f-1", "ref-a", "x@fremd", "rejected", std::nullopt}, Kind::Rejected, foreign},
        {&fremd, RequestDeleted{"f-2", "ref-a"}, Kind::Rejected, foreign},
        {&fremd, ReceivedConfirmation{"f-3", "ref-a", "x@fremd"}, Kind::Rejected, foreign},
        {&fremd, RequestAttachmentUpsert{"f-4", "ref-a", "a.pdf", "application/pdf", "25504446", "x@fremd"},
         Kind::Rejected, foreign},
        {&pflege, StatusChange{"s-0", "ref-x", "a@b", "issued", std::nullopt}, Kind::Rejected,
         "Statuswechsel für unbekannte remote_ref ref-x — verworfen"},
        {&pflege, ReceivedConfirmation{"s-1", "ref-x", "a@b"}, Kind::Deferred,
         "Empfangsbestätigung für unbekannte remote_ref ref-x — versuche es beim nächsten Takt erneut"},
        {&pflege, RequestAttachmentUpsert{"s-2", "ref-x", "a.pdf", "application/pdf", "zz", "a@b"}, Kind::Deferred,
         "Datei-Anhang für unbekannte remote_ref ref-x — versuche es beim nächsten Takt erneut"},
        {&pflege, StatusChange{"s-3", "ref-a", "a@b", veltrano::fachdb::RequestStatus::as_read("Issued"), std::nullopt},
         Kind::Rejected,
         "unzulässiger Statuswert"},
        {&pflege, RequestAttachmentUpsert{"s-4", "ref-a", "a.gif", "image/png", "474946383961", "a@b"},
         Kind::Rejected, "nur PDF, JPG oder PNG sind erlaubt"},
        {&pflege, RequestAttachmentUpsert{"s-5", "ref-a", "a.pdf", "application/pdf", "255", "a@b"}, Kind::Rejected,
         "ungültige Datei-Hex"},
        {&pflege,
         RequestAttachmentUpsert{"s-6", "ref-a", "a.pdf", "application/pdf", std::string(31'457'282, 'x'), "a@b"},
         Kind::Rejected, "Datei ist größer als 15 MB"},
    };
    // The size is judged before the hex is decoded. In s-6, 31,457,282 characters at two per byte
    // make 15,728,641 bytes, one more than 15 * 1024 * 1024, and the answer names the size
    // although 'x' is no hex digit. In s-5 the three digits cannot form whole bytes.
    for (const auto& c : cases) {
        const auto outcome = send(*c.from, c.envelope);
        EXPECT_EQ(outcome.kind, c.kind) << c.text;
        EXPECT_EQ(outcome.text, c.text);
    }
    // Neither the rejected nor the deferred messages may leave a trace: the order keeps its first
    // status and has no file and no history.
    EXPECT_EQ(requests(), pflege_id + ":ref-a:received:incoming:normal");
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM request_attachments"), "0");
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM status_history"), "0");

    // The sender's own messages apply; the stored type is the one the bytes show.
    EXPECT_EQ(send(pflege, StatusChange{"p-1", "ref-a", "a@b", "in_progress", std::string("gesehen")}).kind,
              Kind::Processed);
    // Name and declared type both say PDF, but image/jpeg is stored. The size counts decoded
    // bytes: eight hex digits give 4. Capital hex digits are accepted.
    EXPECT_EQ(send(pflege, RequestAttachmentUpsert{"p-2", "ref-a", "bild.pdf", "application/pdf", "FFD8FFE0", "a@b"})
                  .kind,
              Kind::Processed);
    EXPECT_EQ(scalar(praxis, "SELECT mime_type || ' ' || size_bytes || ' ' || uploaded_by FROM request_attachments"),
              "image/jpeg 4 a@b");
    EXPECT_EQ(send(pflege, ReceivedConfirmation{"p-3", "ref-a", "a@b"}).kind, Kind::Processed);
    // Ordering by rowid after changed_at keeps two changes with the same time in the order they
    // were written. The second entry shows that a confirmation of receipt completes the order.
    EXPECT_EQ(scalar(praxis, "SELECT group_concat(old_status || '>' || new_status || ':' || ifnull(comment, '-'), ' ') "
                             "FROM (SELECT * FROM status_history ORDER BY changed_at, rowid)"),
              "received>in_progress:gesehen in_progress>completed:-");
    EXPECT_EQ(send(pflege, RequestDeleted{"p-4", "ref-a"}).kind, Kind::Processed);
    // A new message id, so this is no duplicate: the deletion itself must succeed when the request
    // is already gone.
    EXPECT_EQ(send(pflege, RequestDeleted{"p-5", "ref-a"}).kind, Kind::Processed);
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM requests"), "0");
}

}  // namespace
}  // namespace veltrano::relay_test
