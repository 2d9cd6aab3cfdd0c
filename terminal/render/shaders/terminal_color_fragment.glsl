#version 330 core
// Straight colour, blended by its alpha.
in vec4 vColor;
out vec4 fragColor;
void main() {
    fragColor = vColor;
}
