// Base classes of the GUI class library subset.
#ifndef TARVOPALM_VCL_CLASSES_H
#define TARVOPALM_VCL_CLASSES_H

#include <functional>
#include <string>

class TObject {
public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// A component may be owned; an owner never destroys what it does not hold
// by value, so ownership here is only a record of who created what.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* owner) : m_owner(owner) {}
  TComponent* Owner() const { return m_owner; }
  std::string Name;

private:
  TComponent* m_owner;
};

#endif
