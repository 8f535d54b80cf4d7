// A partner's message whose closed word (a status, a kind, a side) is one
// this side does not know is rejected as a message that does not decode,
// before anything of it is stored; the same message with a known word is
// applied.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "relay/inbound.hpp"
#include "relay/relay_org.hpp"
#include "relay/sample_envelopes.hpp"

namespace veltrano::relay_test {
namespace {

using namespace veltrano::relay;
using Kind = InboundOutcome::Kind;

class InboundWords : public ::testing::Test {
protected:
    TestOrg praxis{"Praxis Dr. Weber", "praxis"};
    TestOrg pflege{"Pflegedienst Sonnenschein", "service_provider"};
    std::string pflege_id = praxis.add_partner(pflege);

    InboundOutcome send(const RelayEnvelope& envelope) {
        return deliver(pflege, praxis, envelope);
    }
    // Every row the messages below could write.
    std::string stored() {
        std::string out;
        for (const char* table : {"processed_messages", "requests", "patients", "patient_documents", "medications",
                                  "hausbesuche", "kommunikations_threads", "kalender_termine"})
            out += scalar(praxis, std::string("SELECT count(*) FROM ") + table) + " ";
        return out;
    }
};

template <class K>
std::function<void(RelayEnvelope&)> set(std::function<void(K&)> change) {
    return [change](RelayEnvelope& e) { change(std::get<K>(e)); };
}

// A word outside its set, as a peer of another version sends it: the
// program itself cannot write one, only a reader takes it as it comes.
template <class W>
void stray(W& field, std::string_view text) {
    field = W::as_read(text);
}
template <class W>
void stray(std::optional<W>& field, std::string_view text) {
    field = W::as_read(text);
}

TEST(EnvelopeWords, EverySampleHoldsOnlyKnownWords) {
    for (const auto& samples : {test::envelopes_with_every_field(), test::envelopes_with_required_fields_only()})
        for (const auto& e : samples) EXPECT_FALSE(unknown_envelope_word(e)) << serialize_relay_envelope(e);
}

TEST_F(InboundWords, AnUnknownWordRejectsTheMessageBeforeAnythingIsStored) {
    const auto samples = test::envelopes_with_every_field();
    const auto of = [&](std::size_t kind) {
        RelayEnvelope e = samples.at(kind);
        std::visit([&](auto& k) { k.message_id = "w-" + std::to_string(kind); }, e);
        return e;
    };
    const struct Case {
        RelayEnvelope envelope;
        std::function<void(RelayEnvelope&)> change;
        const char* key;
        const char* word;
    } cases[] = {
        {of(0), set<RequestNew>([](auto& k) { stray(k.request_type, "rezept"); }), "request_type", "rezept"},
        {of(0), set<RequestNew>([](auto& k) { stray(k.urgency, "dringend"); }), "urgency", "dringend"},
        {of(4), set<PatientApprovalStatus>([](auto& k) { stray(k.status, "vielleicht"); }), "status", "vielleicht"},
        {of(5), set<VersicherungStatusChange>([](auto& k) { stray(k.status, "geprueft"); }), "status", "geprueft"},
        {of(10), set<PatientDocumentUpsert>([](auto& k) { stray(k.kategorie, "rezept"); }), "kategorie", "rezept"},
        {of(13), set<MedicationUpsert>([](auto& k) { stray(k.status, "pausiert"); }), "status", "pausiert"},
        {of(15), set<HausbesuchNew>([](auto& k) { stray(k.prioritaet, "eilig"); }), "prioritaet", "eilig"},
        {of(15), set<HausbesuchNew>([](auto& k) { stray(k.zeitraum_typ, "bald"); }), "zeitraum_typ", "bald"},
        {of(16), set<HausbesuchStatusChange>([](auto& k) { stray(k.vorgeschlagen_von, "arzt"); }), "vorgeschlagen_von",
         "arzt"},
        {of(19), set<KommunikationNachricht>([](auto& k) { stray(k.vorgang_typ, "termin"); }), "vorgang_typ", "termin"},
        {of(20), set<KalenderTerminNew>([](auto& k) { stray(k.kategorie, "urlaub"); }), "kategorie", "urlaub"},
        {of(20), set<KalenderTerminNew>([](auto& k) { stray(k.wiederholung_typ, "stuendlich"); }), "wiederholung_typ",
         "stuendlich"},
        {of(20), set<KalenderTerminNew>([](auto& k) { stray(k.ersteller_rolle, "arzt"); }), "ersteller_rolle", "arzt"},
        {of(21), set<KalenderTerminStatusChange>([](auto& k) { stray(k.vorgeschlagen_von, "arzt"); }),
         "vorgeschlagen_von", "arzt"},
        {of(22), set<KalenderTerminAktualisiert>([](auto& k) { stray(k.kategorie, "Frist"); }), "kategorie", "Frist"},
    };
    for (const auto& c : cases) {
        RelayEnvelope bad = c.envelope;
        c.change(bad);
        SCOPED_TRACE(serialize_relay_envelope(bad));
        const std::string before = stored();
        const auto outcome = send(bad);
        EXPECT_EQ(outcome.kind, Kind::Rejected);
        EXPECT_EQ(outcome.text, std::string("Unbekannter Wert für „") + c.key + "“: „" + c.word + "“ — verworfen");
        EXPECT_EQ(stored(), before);
    }
    // The words a practice answers a shared patient with were stored as
    // they came; a known one still arrives.
    ASSERT_TRUE(praxis.with_db([&](db::Connection& conn) {
        return conn.execute(
            "INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, updated_at, "
            "assigned_partner_id) VALUES ('p', 'r-3', 'Erika', 'Muster', '1950-12-24', 't', 't', ?1)",
            {pflege_id});
    }));
    ASSERT_EQ(send(of(4)).kind, Kind::Processed);
    EXPECT_EQ(scalar(praxis, "SELECT zustimmung_status FROM patients WHERE id = 'p'"), "angenommen");
}

}  // namespace
}  // namespace veltrano::relay_test
