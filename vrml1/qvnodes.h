// Node classes of the VRML 1.0 reader, the process-wide registries that own
// every node, field table and declared field, and the node reader.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vrml1/qvbase.h"
#include "vrml1/qvfields.h"
#include "vrml1/qvreader.h"

class QvGroup;

// An owning list; emptying it deletes every element.
template <class T>
class QvRegistry {
 public:
  QvRegistry() { items_.reserve(100); }
  void append(T* item) { items_.push_back(item); }
  void empty() {
    std::vector<T*> doomed;
    doomed.swap(items_);
    items_.reserve(100);
    // Newest first: a node's name is then the last entry of its name list.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) delete *it;
  }
  int size() const { return static_cast<int>(items_.size()); }
  T* operator[](int i) const { return items_[i]; }

 private:
  std::vector<T*> items_;
};

class QvNode {
 public:
  virtual ~QvNode();
  QvNode(const QvNode&) = delete;
  QvNode& operator=(const QvNode&) = delete;

  virtual QvFieldTable* fieldTable() const { return table_; }
  virtual bool readBody(QvReader& in);

  bool isBuiltIn() const { return builtIn_; }
  const QvSymbol& getName() const { return name_; }

  // Node names and the process-wide index of named nodes.
  static QvDictionary& nameDictionary();
  static void setName(QvNode* node, const QvSymbol& name);
  static void addName(QvNode* node, const char* name);
  static void removeName(QvNode* node, const char* name);

  // Reading; see QvScene::read for a whole file.
  static bool readNext(QvReader& in, QvNode*& node);
  static QvNode* readUse(QvReader& in);
  static bool readDefinition(QvReader& in, const QvSymbol& className, QvNode*& node);
  static bool readInstanceBody(QvReader& in, const QvSymbol& className, const QvSymbol& defName,
                               QvNode*& node);
  static QvNode* createForRead(QvReader& in, const QvSymbol& className);
  static QvNode* createByClassName(const QvSymbol& className);

 protected:
  QvNode();  // hands the node to QvScene::nodes

  // Per-class field table, made by the first construction of the class.
  struct ClassInfo {
    QvFieldTable* table = nullptr;
  };
  // Builds the class's table on the first construction and ties the fields to
  // this node on every construction.
  class Setup {
   public:
    Setup(QvNode* node, ClassInfo& info);
    Setup& field(const char* name, QvField& f);
    Setup& enumType(const char* type, std::initializer_list<std::pair<const char*, std::int32_t>> values,
                    std::initializer_list<QvSFEnumBase*> fields);

   private:
    QvNode* node_;
    QvFieldTable* table_;
    bool first_;
  };

  bool builtIn_ = true;
  QvFieldTable* table_ = nullptr;

 private:
  QvSymbol name_;
  bool reading_ = false;  // body being read: a USE of it now would make a cycle
};

class QvGroup : public QvNode {
 public:
  QvGroup();
  bool readBody(QvReader& in) override;
  virtual QvPointerList* children() { return &children_; }
  virtual bool readChildNodes(QvReader& in);
  int getNumChildren() const { return children_.getLength(); }
  QvNode* getChild(int index) const { return static_cast<QvNode*>(children_[index]); }

 protected:
  struct NoClassTable {};
  explicit QvGroup(NoClassTable) {}

 private:
  QvPointerList children_;  // not owned; a node may be the child of several groups
};

// A node of an unknown class that declared its fields with "fields".
class QvExtensionNode : public QvGroup {
 public:
  explicit QvExtensionNode(const char* className);
  const char* className() const { return className_.c_str(); }

 private:
  std::string className_;
  // Goes with the node, so scenes full of extension nodes leave nothing
  // behind when they are reset.
  std::unique_ptr<QvFieldTable> ownTable_;
};

#define QV_NODE_CLASS(Name, Base) \
  class Name : public Base {      \
   public:                        \
    Name();

#define QV_GROUP_CLASS(Name) \
  class Name : public QvGroup { \
   public:                      \
    Name();

QV_NODE_CLASS(QvAsciiText, QvNode)
  QvMFString string;
  QvSFFloat spacing;
  QvMFFloat width;
  QvSFEnum justification;
};

QV_NODE_CLASS(QvBackgroundColor, QvNode)
  QvSFColor rgb;
};

QV_NODE_CLASS(QvCallback, QvNode)
};

QV_NODE_CLASS(QvCone, QvNode)
  QvSFBitMask parts;
  QvSFFloat bottomRadius;
  QvSFFloat height;
};

QV_NODE_CLASS(QvCoordinate3, QvNode)
  QvMFVec3f point;
};

QV_NODE_CLASS(QvCube, QvNode)
  QvSFFloat width;
  QvSFFloat height;
  QvSFFloat depth;
};

QV_NODE_CLASS(QvCylinder, QvNode)
  QvSFBitMask parts;
  QvSFFloat radius;
  QvSFFloat height;
};

QV_NODE_CLASS(QvDirectionalLight, QvNode)
  QvSFBool on;
  QvSFFloat intensity;
  QvSFColor color;
  QvSFVec3f direction;
};

QV_NODE_CLASS(QvFontStyle, QvNode)
  QvSFFloat size;
  QvSFEnum family;
  QvSFBitMask style;
};

QV_NODE_CLASS(QvIndexedFaceSet, QvNode)
  QvMFLong coordIndex;
  QvMFLong materialIndex;
  QvMFLong normalIndex;
  QvMFLong textureCoordIndex;
};

QV_NODE_CLASS(QvIndexedLineSet, QvNode)
  QvMFLong coordIndex;
  QvMFLong materialIndex;
  QvMFLong normalIndex;
  QvMFLong textureCoordIndex;
};

QV_NODE_CLASS(QvInfo, QvNode)
  QvSFString string;
};

QV_GROUP_CLASS(QvLOD)
  QvMFFloat screenArea;
  QvSFVec3f center;
  QvMFFloat range;
};

QV_NODE_CLASS(QvMaterial, QvNode)
  QvMFColor ambientColor;
  QvMFColor diffuseColor;
  QvMFColor specularColor;
  QvMFColor emissiveColor;
  QvMFFloat shininess;
  QvMFFloat transparency;
};

enum QvBinding : std::int32_t {
  QV_BINDING_DEFAULT = 0,
  QV_BINDING_NONE,
  QV_BINDING_OVERALL,
  QV_BINDING_PER_PART,
  QV_BINDING_PER_PART_INDEXED,
  QV_BINDING_PER_FACE,
  QV_BINDING_PER_FACE_INDEXED,
  QV_BINDING_PER_VERTEX,
  QV_BINDING_PER_VERTEX_INDEXED,
};

QV_NODE_CLASS(QvMaterialBinding, QvNode)
  QvSFEnum value;
};

QV_NODE_CLASS(QvMatrixTransform, QvNode)
  QvSFMatrix matrix;
};

QV_NODE_CLASS(QvNormal, QvNode)
  QvMFVec3f vector;
};

QV_NODE_CLASS(QvNormalBinding, QvNode)
  QvSFEnum value;
};

QV_NODE_CLASS(QvOrthographicCamera, QvNode)
  QvSFVec3f position;
  QvSFRotation orientation;
  QvSFFloat focalDistance;
  QvSFFloat height;
};

QV_NODE_CLASS(QvPerspectiveCamera, QvNode)
  QvSFVec3f position;
  QvSFRotation orientation;
  QvSFFloat focalDistance;
  QvSFFloat heightAngle;
  QvSFFloat nearDistance;
  QvSFFloat farDistance;
};

QV_NODE_CLASS(QvPointLight, QvNode)
  QvSFBool on;
  QvSFFloat intensity;
  QvSFColor color;
  QvSFVec3f location;
};

QV_NODE_CLASS(QvPointSet, QvNode)
  QvSFLong startIndex;
  QvSFLong numPoints;
};

QV_NODE_CLASS(QvRotation, QvNode)
  QvSFRotation rotation;
};

QV_NODE_CLASS(QvScale, QvNode)
  QvSFVec3f scaleFactor;
};

QV_GROUP_CLASS(QvSeparator)
  QvSFEnum renderCaching;
  QvSFEnum renderCulling;
};

QV_NODE_CLASS(QvShapeHints, QvNode)
  QvSFEnum vertexOrdering;
  QvSFEnum shapeType;
  QvSFEnum faceType;
  QvSFFloat creaseAngle;
};

QV_NODE_CLASS(QvSphere, QvNode)
  QvSFFloat radius;
};

QV_NODE_CLASS(QvSpotLight, QvNode)
  QvSFBool on;
  QvSFFloat intensity;
  QvSFColor color;
  QvSFVec3f location;
  QvSFVec3f direction;
  QvSFFloat dropOffRate;
  QvSFFloat cutOffAngle;
};

QV_GROUP_CLASS(QvSwitch)
  QvSFFloat whichChild;  // a float, as the file format has it
};

QV_NODE_CLASS(QvTexture2, QvNode)
  bool readBody(QvReader& in) override;
  QvSFString filename;
  QvSFImage image;
  QvSFEnum wrapS;
  QvSFEnum wrapT;
};

QV_NODE_CLASS(QvTexture2Transform, QvNode)
  QvSFVec2f translation;
  QvSFFloat rotation;
  QvSFVec2f scaleFactor;
  QvSFVec2f center;
};

QV_NODE_CLASS(QvTextureCoordinate2, QvNode)
  QvMFVec2f point;
};

QV_NODE_CLASS(QvTransform, QvNode)
  QvSFVec3f translation;
  QvSFRotation rotation;
  QvSFVec3f scaleFactor;
  QvSFRotation scaleOrientation;
  QvSFVec3f center;
};

QV_GROUP_CLASS(QvTransformSeparator)
};

QV_NODE_CLASS(QvTranslation, QvNode)
  QvSFVec3f translation;
};

QV_GROUP_CLASS(QvWWWAnchor)
  QvSFString name;
  QvSFString description;
  QvSFEnum map;
  QvSFEnum renderCaching;
  QvSFEnum renderCulling;
};

QV_GROUP_CLASS(QvWWWInline)
  QvSFString name;
  QvSFVec3f bboxSize;
  QvSFVec3f bboxCenter;
};

#undef QV_NODE_CLASS
#undef QV_GROUP_CLASS

// The process-wide VRML 1.0 scene: its registries and the file reader.
struct QvScene {
  // Every node of every class; emptying it deletes the whole scene.
  static QvRegistry<QvNode>& nodes();
  // Every field table; never emptied, so class tables outlive scenes.
  static QvRegistry<QvFieldTable>& fieldTables();
  // Fields made by "fields" declarations.
  static QvRegistry<QvField>& declaredFields();

  // Makes the name index; later calls do nothing.
  static void init();
  // Reads a whole file into a new group. root is that group when it got at
  // least one child (also after an error), else null.
  static bool read(QvReader& in, QvGroup*& root);
  // Deletes the current scene: every node and every declared field.
  static void reset();
};
