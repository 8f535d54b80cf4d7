#pragma once
// A write transaction on one connection: begun immediately, rolled back when
// dropped without `commit`. Not nestable; the key store never nests them.
#include <utility>

#include "core/util/sqlite.hpp"

namespace veltrano::keystore {

class Transaction {
public:
    static db::DbResult<Transaction> begin(db::Connection& conn) {
        if (auto r = conn.execute_script("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
        return Transaction(conn);
    }
    Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() { rollback(); }

    // On failure the transaction is rolled back at once.
    db::DbResult<void> commit() {
        if (conn_ == nullptr) return db::db_fail("keine offene Transaktion");
        auto r = conn_->execute_script("COMMIT");
        if (!r) {
            rollback();
            return r;
        }
        conn_ = nullptr;
        return {};
    }

    void rollback() {
        if (conn_ != nullptr) {
            (void)conn_->execute_script("ROLLBACK");
            conn_ = nullptr;
        }
    }

private:
    explicit Transaction(db::Connection& conn) : conn_(&conn) {}
    db::Connection* conn_;
};

}  // namespace veltrano::keystore
