// Standard input and output as byte streams, for tools that pipe pictures and streams.
#pragma once

// Switches stdin and stdout to binary mode where the C runtime translates line ends (Windows);
// elsewhere they already are.
void use_binary_stdio();
