// Publication of a record that several threads touch: a sequence counter,
// odd while a writer is inside, and the record as atomic words. A reader
// copies the words and keeps the copy only when the counter was even and
// unchanged around it, so no reader ever takes a half-written record;
// writers take turns on the counter. No locks are held across a call. No
// thread of the driver is ever suspended, so a writer inside is only ever
// preempted, and comes out.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename Record>
struct Published {
    static_assert(std::is_trivially_copyable<Record>::value, "copied as words");
    static_assert(sizeof(Record) % 4 == 0, "whole words");
    static constexpr std::size_t kWords = sizeof(Record) / 4;

    std::atomic<uint32_t> Sequence;
    std::atomic<uint32_t> Words[kWords];
};

namespace publication {

// A thread that finds a writer inside waits for it to come out, however
// long: a writer stays inside for a few word stores, but one preempted
// there (a loaded machine, a thread of lower priority) is not a dead one,
// and going in regardless would mix two writes. WaitTurn yields at first,
// then sleeps, so that a writer of any priority gets a processor. Only the
// end of the process leaves a writer inside for good (the system ends the
// other threads wherever they are): what runs then looks with WriterInside
// first.
void WaitTurn(uint32_t turn);

template <typename Record>
void CopyOut(const Published<Record> &from, Record *to)
{
    uint32_t words[Published<Record>::kWords];
    for (std::size_t i = 0; i < Published<Record>::kWords; ++i)
        words[i] = from.Words[i].load(std::memory_order_relaxed);
    std::memcpy(to, words, sizeof words);
}

template <typename Record>
void CopyIn(Published<Record> &to, const Record &from)
{
    uint32_t words[Published<Record>::kWords];
    std::memcpy(words, &from, sizeof words);
    for (std::size_t i = 0; i < Published<Record>::kWords; ++i)
        to.Words[i].store(words[i], std::memory_order_relaxed);
}

// Takes the writer's turn: the counter goes odd. Returns the even value.
template <typename Record>
uint32_t Lock(Published<Record> &record)
{
    uint32_t seen = record.Sequence.load(std::memory_order_relaxed);
    for (uint32_t turn = 0;; ++turn) {
        if (!(seen & 1) &&
            record.Sequence.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire))
            break;
        WaitTurn(turn);
        seen = record.Sequence.load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_release);
    return seen;
}

template <typename Record>
void Unlock(Published<Record> &record, uint32_t even)
{
    record.Sequence.store(even + 2, std::memory_order_release);
}

}  // namespace publication

// A consistent copy, and the (even) sequence it was taken at: the sequence
// changes with every write, so a caller can tell later whether the record
// is still the one it copied.
template <typename Record>
uint32_t ReadPublished(const Published<Record> &record, Record *out)
{
    for (uint32_t turn = 0;; ++turn) {
        const uint32_t before = record.Sequence.load(std::memory_order_acquire);
        if (!(before & 1)) {
            publication::CopyOut(record, out);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (record.Sequence.load(std::memory_order_relaxed) == before)
                return before;
        }
        publication::WaitTurn(turn);
    }
}

template <typename Record>
Record ReadPublished(const Published<Record> &record)
{
    Record out;
    ReadPublished(record, &out);
    return out;
}

// The record's sequence now: even when no writer is inside.
template <typename Record>
uint32_t PublishedSequence(const Published<Record> &record)
{
    return record.Sequence.load(std::memory_order_acquire);
}

// True while a writer is inside. For the end of the process, when one that
// was ended there never comes out.
template <typename Record>
bool WriterInside(const Published<Record> &record)
{
    return (PublishedSequence(record) & 1) != 0;
}

// Returns once a writer inside, if any, has come out: takes the turn and
// gives it back with the record unchanged. A writer that acts inside its
// turn on a word read there (the host's delivery block) is done with it.
template <typename Record>
void PassPublished(Published<Record> &record)
{
    const uint32_t even = publication::Lock(record);
    record.Sequence.store(even, std::memory_order_release);
}

// Replaces the record whole.
template <typename Record>
void Publish(Published<Record> &record, const Record &value)
{
    const uint32_t even = publication::Lock(record);
    publication::CopyIn(record, value);
    publication::Unlock(record, even);
}

// Changes some fields: change(Record &) runs on a copy while the writer's
// turn is held, so no other writer's change is lost in between. It must be
// short, and must not write this same record again.
template <typename Record, typename Change>
void UpdatePublished(Published<Record> &record, Change change)
{
    const uint32_t even = publication::Lock(record);
    Record value;
    publication::CopyOut(record, &value);
    change(value);
    publication::CopyIn(record, value);
    publication::Unlock(record, even);
}
