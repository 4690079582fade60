export const chunk = "B";
