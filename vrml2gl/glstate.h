// What the renderer has set of the OpenGL state that its shapes change, so
// that a frame neither asks OpenGL for it nor sets again what OpenGL holds.
// The software renderer pays for a setting repeated between two shapes: with
// lighting off it keeps about 64 KB a shape until the frame is drawn, and a
// material loaded while the vertices of earlier shapes still wait to be
// drawn is carried in each vertex after it (large CAD parts then take twice
// the time and half as much memory again).
// The record holds from the start of a frame to its end, where the scene's
// attribute push and pop leave the state as its caller had it; outside a
// frame every call goes to OpenGL. One render thread draws at a time.
#pragma once
#include <GL/gl.h>

namespace glstate {

// A frame starts or ends: nothing is known.
void beginFrame();
void endFrame();
// Set behind the record's back (an attribute pop).
void forget(GLenum cap);

// glEnable or glDisable, unless the capability is known to be so already.
void setEnabled(GLenum cap, bool on);
// Asks OpenGL only for a capability the frame has not set yet, which it
// meets only in geometry drawn outside any Shape.
bool isEnabled(GLenum cap);

// glColor3f, unless the colour is known to be that one.
void setColour(float r, float g, float b);
// glColor was called directly, per vertex or per face.
void colourChanged();
// glColorMaterial (front and back, diffuse) and enabled: the diffuse
// material follows the colour until GL_COLOR_MATERIAL is disabled.
void diffuseFollowsColour();

// A Material begins: the first of its parts that changes first has the
// renderer draw the vertices it holds, by loading the identity texture
// matrix (which the Appearance sets again before its shape draws), so that
// the material is not carried in each of them.
void beginMaterial();
// glMaterialfv of GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR or GL_EMISSION, and
// glMaterialf of GL_SHININESS, front and back, unless known to hold it.
void setMaterial(GLenum pname, const GLfloat value[4]);
void setShininess(GLfloat exponent);

// Loads the identity texture matrix unless it holds it; the model-view
// matrix is current afterwards.
void resetTextureMatrix();
// The texture matrix was loaded with something else.
void textureMatrixChanged();

}  // namespace glstate
