// Placeholder so the core library exists before its first source file.
