#version 330 core
// Premultiplied texels (colour atlas, images) scaled by the record's colour.
in vec2 vTexCoord;
in vec4 vColor;
uniform sampler2D atlas;
out vec4 fragColor;
void main() {
    fragColor = texture(atlas, vTexCoord) * vColor;
}
