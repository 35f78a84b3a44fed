// Intrusive reference count of objects shared by counted handles (meshes,
// software meshes, managed textures). Not atomic: counted objects are only
// handled on the main thread.
#pragma once

class RefCounter {
public:
    RefCounter() = default;
    // A copy is a new object with no holders yet.
    RefCounter(const RefCounter&) : m_RefCount(0) {}
    RefCounter& operator=(const RefCounter&) { return *this; }
    virtual ~RefCounter() = default;

    int AddRef() { return ++m_RefCount; }

    // The holder whose release takes the count from 1 to 0 deletes the object.
    // Returns the count left; 0 after that release means the object is gone.
    // A release without any holder (count 0: an object nobody took yet, for
    // instance one on the stack) changes nothing and deletes nothing.
    int Release() {
        if (m_RefCount <= 0) return 0;
        if (--m_RefCount == 0) {
            delete this;
            return 0;
        }
        return m_RefCount;
    }

    int GetRefCount() const { return m_RefCount; }

protected:
    int m_RefCount = 0;
};
